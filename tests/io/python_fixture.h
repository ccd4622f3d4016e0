#pragma once
// Image fixtures written at test time by an independent writer (fabio, h5py) run under
// Debian's own Python, from arrays whose values the test knows.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/child_run.h"

// Debian's interpreter, where python3-fabio and python3-h5py are installed; a python3
// found on PATH may be another build without them.
inline const char* debianPython() { return "/usr/bin/python3"; }

inline std::string fixtureScript(const std::string& name)
{
    return std::string(RUMO_SOURCE_DIR) + "/tests/io/" + name;
}

// Runs a fixture script; its exit status and everything it printed (stdout and stderr).
struct script_run {
    int status = -1;
    std::string output;
    bool ok() const { return status == 0; }
};

inline std::string shellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline script_run runScript(const std::string& script, const std::vector<std::string>& arguments)
{
    std::string command = std::string(debianPython()) + " " + shellQuoted(fixtureScript(script));
    for (const std::string& argument : arguments)
        command += " " + shellQuoted(argument);
    command += " 2>&1";
    const child_run child = runShell(command);
    script_run run;
    run.status = child.status;
    run.output = child.out + (child.timedOut ? child.err : std::string());
    return run;
}

// One frame of known values, row after row.
struct test_array {
    int rows = 0;
    int columns = 0;
    std::vector<double> values;
};

// "ROWS COLUMNS" and the values, as the fixture scripts read them (integers exactly,
// NaN and infinities by name).
inline void writeValues(const std::string& path, const test_array& array)
{
    std::ofstream out(path);
    out << array.rows << ' ' << array.columns << '\n';
    char number[64];
    for (double value : array.values) {
        if (std::isnan(value))
            out << "nan\n";
        else if (std::isinf(value))
            out << (value > 0 ? "inf\n" : "-inf\n");
        else {
            std::snprintf(number, sizeof number, "%.17g\n", value);
            out << number;
        }
    }
}

// A rows x columns array whose values come from f(row, column).
template <typename F>
test_array arrayOf(int rows, int columns, F f)
{
    test_array array;
    array.rows = rows;
    array.columns = columns;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            array.values.push_back(f(j, i));
    return array;
}

// The bytes of a file, and a file made of bytes: for breaking a good fixture.
inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
