#pragma once
// A strict reader of one JSON value, enough for the tests to look inside the batch tool's
// JSON Lines: anything that is not well-formed JSON is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct json_value {
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    double value = 0;
    std::string text;                  // string, and the number as written
    std::vector<json_value> items;     // array
    std::vector<std::pair<std::string, json_value>> members;   // object, in order

    // The member of that name, or nullptr.
    const json_value* find(const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return &m.second;
        return nullptr;
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> names;
        for (const auto& m : members)
            names.push_back(m.first);
        return names;
    }
};

class json_reader {
public:
    explicit json_reader(const std::string& text) : s_(text) {}

    // True when the whole text is one value, blanks around it allowed.
    bool read(json_value& out)
    {
        skip();
        if (!value(out, 0))
            return false;
        skip();
        return i_ == s_.size();
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool digit() const { return i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])); }
    void skip()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool literal(const char* word)
    {
        const std::string w = word;
        if (s_.compare(i_, w.size(), w) != 0)
            return false;
        i_ += w.size();
        return true;
    }
    bool digits()
    {
        if (!digit())
            return false;
        while (digit())
            ++i_;
        return true;
    }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: no "inf", "nan", hex or leading '+'.
    bool number(json_value& out)
    {
        const size_t begin = i_;
        if (at('-'))
            ++i_;
        if (at('0'))
            ++i_;
        else if (!digits())
            return false;
        if (at('.')) {
            ++i_;
            if (!digits())
                return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-'))
                ++i_;
            if (!digits())
                return false;
        }
        out.kind = json_value::number;
        out.text = s_.substr(begin, i_ - begin);
        out.value = std::strtod(out.text.c_str(), nullptr);
        return true;
    }
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool string(std::string& out)
    {
        if (!at('"'))
            return false;
        for (++i_; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == '"')
                return ++i_, true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i_ >= s_.size())
                return false;
            switch (s_[i_]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                int code = 0;
                for (int k = 0; k < 4; ++k) {
                    const int h = ++i_ < s_.size() ? hex(s_[i_]) : -1;
                    if (h < 0)
                        return false;
                    code = code * 16 + h;
                }
                // The tests only meet control characters escaped this way.
                out += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool value(json_value& out, int depth)
    {
        if (depth > 64 || i_ >= s_.size())
            return false;
        switch (s_[i_]) {
        case '{': out.kind = json_value::object; return sequence('}', [&] {
                skip();
                std::string key;
                if (!string(key))
                    return false;
                skip();
                if (!at(':'))
                    return false;
                ++i_;
                skip();
                json_value member;
                if (!value(member, depth + 1))
                    return false;
                out.members.emplace_back(std::move(key), std::move(member));
                return true;
            });
        case '[': out.kind = json_value::array; return sequence(']', [&] {
                skip();
                json_value item;
                if (!value(item, depth + 1))
                    return false;
                out.items.push_back(std::move(item));
                return true;
            });
        case '"': out.kind = json_value::string; return string(out.text);
        case 'n': out.kind = json_value::null; return literal("null");
        case 't': out.kind = json_value::boolean; out.flag = true; return literal("true");
        case 'f': out.kind = json_value::boolean; return literal("false");
        default: return number(out);
        }
    }
    template <typename F>
    bool sequence(char close, F element)
    {
        ++i_;
        skip();
        if (at(close))
            return ++i_, true;
        while (true) {
            if (!element())
                return false;
            skip();
            if (at(',')) {
                ++i_;
                continue;
            }
            if (at(close))
                return ++i_, true;
            return false;
        }
    }

    const std::string& s_;
    size_t i_ = 0;
};

// The line as one JSON object; false when it is anything else.
inline bool parseJsonObject(const std::string& line, json_value& out)
{
    out = json_value();
    return json_reader(line).read(out) && out.kind == json_value::object;
}

// Every line of the text as a JSON object (a line that is none fails the test and comes
// back as an empty value).
inline std::vector<json_value> parseJsonLines(const std::string& text)
{
    std::vector<json_value> lines;
    std::string line;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        json_value value;
        EXPECT_TRUE(parseJsonObject(line, value)) << line;
        lines.push_back(value);
    }
    return lines;
}

// The string member of that name, or "<missing>".
inline std::string stringMember(const json_value& object, const std::string& key)
{
    const json_value* member = object.find(key);
    return member && member->kind == json_value::string ? member->text : "<missing>";
}

// The value at a dotted path ("geometry.beamCentre"), a failure where there is none (with
// expected), and a null value then.
inline const json_value& memberAt(const json_value& object, const std::string& path, bool expected = true)
{
    static const json_value missing;
    const json_value* v = &object;
    size_t from = 0;
    while (v && from <= path.size()) {
        const size_t dot = path.find('.', from);
        v = v->find(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    if (expected)
        EXPECT_NE(v, nullptr) << path;
    return v ? *v : missing;
}
