// HDF5 / NeXus images (Eiger and modern beamlines), read with the HDF5 C library. A 2D
// dataset is one frame, a 3D one a stack along its first index, read a frame at a time.
#include <hdf5.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "io/image_metadata.h"
#include "io/reader_module_loader.h"
#include "io/reader_module/isolated_run.h"

namespace {

// HDF5 builds differ in thread safety (many are not), and its state is shared by every file
// open in the process; `rumo-batch --jobs` reads files in parallel threads, so every HDF5
// call in the program goes through this one lock.
std::mutex& hdf5Mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds the lock and keeps the library from printing its error stack. A thread-safe build
// keeps that setting per thread, so it is set again by whichever thread takes the lock.
class hdf5_lock {
public:
    hdf5_lock() : guard_(hdf5Mutex()) { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

private:
    std::lock_guard<std::mutex> guard_;
};

// The HDF5 library trusts sizes in a file's metadata: where a broken or crafted file
// declares a block larger than memory, its allocation fails and the library goes on to copy
// into no memory at all (seen for a group's local heap). The reader cannot check every such
// size from outside, so the library's work on a file runs first in a child process: a
// crash there costs the file, not the program, and a child that has not finished after
// isolatedSeconds is killed. The caller holds the lock, so no other thread is inside the
// library when the process forks, and the child never takes it again.
const int isolatedSeconds = 30;

// An HDF5 identifier closed with its owner (under the lock, which the owner holds).
class h5_id {
public:
    h5_id() = default;
    h5_id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~h5_id() { reset(); }
    h5_id(h5_id&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    h5_id& operator=(h5_id&& other) noexcept
    {
        if (this != &other) {
            reset();
            id_ = other.id_;
            close_ = other.close_;
            other.id_ = -1;
        }
        return *this;
    }
    h5_id(const h5_id&) = delete;
    h5_id& operator=(const h5_id&) = delete;

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    void reset()
    {
        if (id_ >= 0 && close_ != nullptr)
            close_(id_);
        id_ = -1;
    }

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// Bounds on what a file may declare, so that neither the reader nor the library allocates
// from a size no detector writes: a frame of 2^26 pixels (8192 x 8192; the largest detectors
// have under 2^25) and a storage chunk of 1 GiB.
const uint64_t maxFramePixels = uint64_t(1) << 26;
const uint64_t maxChunkBytes = uint64_t(1) << 30;
// A compressed chunk is decoded whole, whatever part of it a frame takes: one that holds
// more than a frame may take this much, so that reading one frame of a stack stays within
// one frame's memory and this.
const uint64_t maxSharedChunkBytes = uint64_t(1) << 28;

// What went wrong, from the library's error stack (read right after a failed call).
struct error_summary {
    bool truncated = false;
    bool pipeline = false;
};

herr_t noteError(unsigned, const H5E_error2_t* error, void* data)
{
    error_summary& summary = *static_cast<error_summary*>(data);
    if (error->min_num == H5E_TRUNCATED)
        summary.truncated = true;
    if (error->maj_num == H5E_PLINE)
        summary.pipeline = true;
    return 0;
}

error_summary lastErrors()
{
    error_summary summary;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, noteError, &summary);
    H5Eclear2(H5E_DEFAULT);
    return summary;
}

// HDF5 signature: at offset 0, or 512, 1024, 2048, ... when a user block comes first.
bool hasHdf5Signature(const std::string& path, std::string& problem)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot open the file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    static const char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    for (std::streamoff offset = 0; offset + 8 <= size; offset = offset == 0 ? 512 : offset * 2) {
        char head[8];
        in.seekg(offset);
        if (!in.read(head, 8))
            break;
        if (std::memcmp(head, signature, 8) == 0)
            return true;
    }
    problem = "not an HDF5 file (no HDF5 signature)";
    return false;
}

// Known filters by their registered number, for a message a user can act on.
std::string filterName(H5Z_filter_t filter, const char* stored)
{
    switch (filter) {
    case 307: return "bzip2";
    case 32000: return "lzf";
    case 32001: return "blosc";
    case 32004: return "lz4";
    case 32008: return "bitshuffle";
    case 32013: return "zfp";
    case 32015: return "zstd";
    case 32017: return "sz";
    case 32026: return "blosc2";
    default: break;
    }
    // Otherwise the name the file gives, up to its first blank or punctuation.
    std::string name;
    for (const char* c = stored; *c != '\0' && name.size() < 40; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_')
            break;
        name += *c;
    }
    return name;
}

std::string missingFilterProblem(H5Z_filter_t filter, const char* stored)
{
    const std::string name = filterName(filter, stored);
    return "compressed with filter " + std::to_string(filter) + (name.empty() ? "" : " (" + name + ")") +
           ", whose plugin is not installed";
}

// Variable-length strings live in the file's global heap. The library's own reading of it
// trusts the sizes and indices stored there (a broken file crashes it, or makes it allocate
// gigabytes or loop for good), so the reader takes the stored reference through a conversion
// of its own and reads the heap object itself, checking every size against the file.
const char* const referenceTag = "rumo: stored variable-length string reference";
const size_t referenceSize = 16;  // length (4 bytes), heap collection address (8), object index (4)

// The conversion from a stored variable-length string to referenceType(): the stored bytes as
// they are, which the library has already put in the buffer.
herr_t keepStoredReference(hid_t source, hid_t destination, H5T_cdata_t* data, size_t, size_t, size_t, void*,
                           void*, hid_t)
{
    if (data->command != H5T_CONV_INIT)
        return 0;
    if (H5Tget_class(source) != H5T_STRING || H5Tis_variable_str(source) <= 0 ||
        H5Tget_class(destination) != H5T_OPAQUE || H5Tget_size(source) != referenceSize ||
        H5Tget_size(destination) != referenceSize)
        return -1;
    char* tag = H5Tget_tag(destination);
    const bool ours = tag != nullptr && std::strcmp(tag, referenceTag) == 0;
    if (tag != nullptr)
        H5free_memory(tag);
    data->need_bkg = H5T_BKG_NO;
    return ours ? 0 : -1;
}

// The memory type a stored string reference is read into; registered once (under the lock).
hid_t referenceType()
{
    static hid_t type = -1;
    if (type < 0) {
        const hid_t opaque = H5Tcreate(H5T_OPAQUE, referenceSize);
        h5_id variable(H5Tcopy(H5T_C_S1), H5Tclose);
        if (opaque >= 0 && H5Tset_tag(opaque, referenceTag) >= 0 && H5Tset_size(variable.get(), H5T_VARIABLE) >= 0 &&
            H5Tregister(H5T_PERS_SOFT, "rumo_stored_reference", variable.get(), opaque, keepStoredReference) >= 0)
            type = opaque;
        else if (opaque >= 0)
            H5Tclose(opaque);
    }
    return type;
}

uint64_t littleEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int k = count - 1; k >= 0; --k)
        value = (value << 8) | bytes[k];
    return value;
}

// The string a stored reference points to, read from the global heap collection of the file
// object belongs to; empty when anything about it does not hold up.
std::string heapString(hid_t object, const unsigned char* reference)
{
    const uint64_t length = littleEndian(reference, 4);
    const uint64_t address = littleEndian(reference + 4, 8);
    const uint64_t index = littleEndian(reference + 12, 4);
    if (length == 0 || length > 4096 || index == 0)
        return std::string();
    h5_id file(H5Iget_file_id(object), H5Fclose);
    h5_id creation(file.valid() ? H5Fget_create_plist(file.get()) : -1, H5Pclose);
    size_t addressSize = 0;
    size_t lengthSize = 0;
    hsize_t base = 0;
    if (!creation.valid() || H5Pget_sizes(creation.get(), &addressSize, &lengthSize) < 0 || addressSize != 8 ||
        lengthSize != 8 || H5Pget_userblock(creation.get(), &base) < 0)
        return std::string();
    const ssize_t nameLength = H5Fget_name(file.get(), nullptr, 0);
    if (nameLength <= 0)
        return std::string();
    std::vector<char> name(static_cast<size_t>(nameLength) + 1, '\0');
    H5Fget_name(file.get(), name.data(), name.size());

    std::ifstream in(name.data(), std::ios::binary);
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = in ? static_cast<uint64_t>(in.tellg()) : 0;
    // Collection header: "GCOL", version 1, three reserved bytes, the collection's size.
    unsigned char header[16];
    const uint64_t start = base + address;
    if (start >= fileSize || fileSize - start < sizeof header)
        return std::string();
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "GCOL", 4) != 0 ||
        header[4] != 1)
        return std::string();
    const uint64_t size = littleEndian(header + 8, 8);
    if (size < sizeof header || size > (uint64_t(1) << 20) || size > fileSize - start)
        return std::string();
    std::vector<unsigned char> collection(static_cast<size_t>(size));
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(reinterpret_cast<char*>(collection.data()), static_cast<std::streamsize>(size)))
        return std::string();
    // Objects: index (2), reference count (2), reserved (4), size (8), data padded to 8 bytes.
    for (uint64_t at = sizeof header; size - at >= 16;) {
        const uint64_t objectIndex = littleEndian(&collection[at], 2);
        const uint64_t objectSize = littleEndian(&collection[at + 8], 8);
        if (objectIndex == 0)  // free space, to the end
            break;
        if (objectSize > size - at - 16)
            return std::string();
        if (objectIndex == index)
            return objectSize < length ? std::string()
                                       : std::string(reinterpret_cast<const char*>(&collection[at + 16]), length);
        at += 16 + ((objectSize + 7) / 8) * 8;
    }
    return std::string();
}

// A string from a dataset or attribute holding one (fixed or variable length, scalar or one
// element); empty when it holds anything else.
template <typename Read>
std::string stringValue(hid_t object, hid_t type, hid_t space, Read read)
{
    if (type < 0 || space < 0 || H5Tget_class(type) != H5T_STRING || H5Sget_simple_extent_npoints(space) != 1)
        return std::string();
    std::string value;
    if (H5Tis_variable_str(type) > 0) {
        unsigned char reference[referenceSize] = {};
        const hid_t memory = referenceType();
        if (memory >= 0 && read(memory, reference) >= 0)
            value = heapString(object, reference);
    } else {
        const size_t size = H5Tget_size(type);
        if (size == 0 || size > 4096)
            return std::string();
        std::vector<char> text(size + 1, '\0');
        h5_id memory(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(memory.get(), size + 1);
        H5Tset_strpad(memory.get(), H5T_STR_NULLTERM);
        H5Tset_cset(memory.get(), H5Tget_cset(type));
        if (read(memory.get(), text.data()) >= 0)
            value = text.data();
    }
    // One line, without the blanks around it.
    const size_t end = value.find_first_of(std::string("\r\n\0", 3));
    if (end != std::string::npos)
        value.erase(end);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

std::string stringAttribute(hid_t object, const char* name)
{
    if (H5Aexists(object, name) <= 0)
        return std::string();
    h5_id attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid())
        return std::string();
    h5_id type(H5Aget_type(attribute.get()), H5Tclose);
    h5_id space(H5Aget_space(attribute.get()), H5Sclose);
    return stringValue(attribute.get(), type.get(), space.get(),
                       [&](hid_t memory, void* buffer) { return H5Aread(attribute.get(), memory, buffer); });
}

// Whether each link along an absolute path exists (H5Lexists fails on a missing middle part).
bool linkExists(hid_t file, const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (part.size() > 1 && H5Lexists(file, part.c_str(), H5P_DEFAULT) <= 0)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

H5I_type_t objectType(hid_t file, const std::string& path, hid_t linkAccess)
{
    if (!linkExists(file, path))
        return H5I_BADID;
    h5_id object(H5Oopen(file, path.c_str(), linkAccess), H5Oclose);
    return object.valid() ? H5Iget_type(object.get()) : H5I_BADID;
}

std::string childPath(const std::string& parent, const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    return parent == "/" ? "/" + name : parent + "/" + name;
}

std::string parentPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The NeXus default chain: the file's "default" entry, that entry's "default" NXdata, and
// that NXdata's "signal" dataset. Empty where a link of the chain is missing.
std::string nexusSignal(hid_t file, hid_t linkAccess, std::string& entryPath)
{
    h5_id root(H5Gopen2(file, "/", H5P_DEFAULT), H5Gclose);
    if (!root.valid())
        return std::string();
    const std::string entryName = stringAttribute(root.get(), "default");
    if (entryName.empty())
        return std::string();
    const std::string entry = childPath("/", entryName);
    if (objectType(file, entry, linkAccess) != H5I_GROUP)
        return std::string();
    h5_id entryGroup(H5Oopen(file, entry.c_str(), linkAccess), H5Oclose);
    const std::string dataName = stringAttribute(entryGroup.get(), "default");
    if (dataName.empty())
        return std::string();
    const std::string data = childPath(entry, dataName);
    if (objectType(file, data, linkAccess) != H5I_GROUP)
        return std::string();
    h5_id dataGroup(H5Oopen(file, data.c_str(), linkAccess), H5Oclose);
    const std::string signal = stringAttribute(dataGroup.get(), "signal");
    if (signal.empty())
        return std::string();
    entryPath = entry;
    return childPath(data, signal);
}

// Whether an open dataset is a numeric 2D or 3D array with something in it: the kind the
// first-dataset search takes.
bool looksLikeImage(hid_t dataset)
{
    h5_id type(H5Dget_type(dataset), H5Tclose);
    h5_id space(H5Dget_space(dataset), H5Sclose);
    if (!type.valid() || !space.valid())
        return false;
    const H5T_class_t typeClass = H5Tget_class(type.get());
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT)
        return false;
    const int rank = H5Sget_simple_extent_ndims(space.get());
    return (rank == 2 || rank == 3) && H5Sget_simple_extent_npoints(space.get()) > 0;
}

herr_t collectName(hid_t, const char* name, const H5L_info_t*, void* data)
{
    std::vector<std::string>& names = *static_cast<std::vector<std::string>*>(data);
    names.push_back(name);
    return names.size() < 10000 ? 0 : 1;
}

// The first numeric 2D or 3D dataset, depth first in name order. Links may loop (a soft link
// to a parent), so the depth and the number of objects looked at are bounded.
std::string firstImageDataset(hid_t file, const std::string& group, hid_t linkAccess, int depth, int& budget)
{
    h5_id handle(H5Oopen(file, group.c_str(), linkAccess), H5Oclose);
    if (!handle.valid() || H5Iget_type(handle.get()) != H5I_GROUP)
        return std::string();
    std::vector<std::string> names;
    hsize_t position = 0;
    H5Literate(handle.get(), H5_INDEX_NAME, H5_ITER_INC, &position, collectName, &names);
    H5Eclear2(H5E_DEFAULT);
    for (const std::string& name : names) {
        if (--budget < 0)
            return std::string();
        const std::string path = childPath(group, name);
        h5_id object(H5Oopen(file, path.c_str(), linkAccess), H5Oclose);
        if (!object.valid())
            continue;
        const H5I_type_t type = H5Iget_type(object.get());
        if (type == H5I_DATASET && looksLikeImage(object.get()))
            return path;
        if (type == H5I_GROUP && depth < 16) {
            const std::string found = firstImageDataset(file, path, linkAccess, depth + 1, budget);
            if (!found.empty())
                return found;
        }
    }
    return std::string();
}

// One dataset of frames (Eiger masters split a stack over several data files).
struct frame_block {
    h5_id dataset;
    h5_id errors;        // the uncertainties beside it, or none
    int32_t frames = 0;
    bool stack = false;  // 3D: frames along the first index
    std::string missingFilter;
};

// The shape a dataset's frames have, checked against what the file can hold.
struct frame_shape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;
    bool stack = false;
    std::string missingFilter;  // why a read may fail: an optional filter the library lacks
};

bool checkImageDataset(hid_t dataset, const std::string& name, frame_shape& shape, std::string& problem)
{
    h5_id type(H5Dget_type(dataset), H5Tclose);
    h5_id space(H5Dget_space(dataset), H5Sclose);
    h5_id creation(H5Dget_create_plist(dataset), H5Pclose);
    if (!type.valid() || !space.valid() || !creation.valid()) {
        problem = name + " cannot be opened";
        return false;
    }
    const H5T_class_t typeClass = H5Tget_class(type.get());
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) {
        problem = name + " is not numeric";
        return false;
    }
    const size_t typeSize = H5Tget_size(type.get());
    if (typeSize == 0 || typeSize > 16) {
        problem = name + " has elements of " + std::to_string(typeSize) + " bytes";
        return false;
    }
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank != 2 && rank != 3) {
        problem = name + " has " + std::to_string(rank < 0 ? 0 : rank) + (rank == 1 ? " dimension" : " dimensions") +
                  ", not 2 or 3";
        return false;
    }
    hsize_t dims[3] = {0, 0, 0};
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    const hsize_t frames = rank == 3 ? dims[0] : 1;
    const hsize_t height = dims[rank - 2];
    const hsize_t width = dims[rank - 1];
    if (frames == 0 || height == 0 || width == 0) {
        problem = name + " is empty";
        return false;
    }
    if (width > maxFramePixels || height > maxFramePixels || width * height > maxFramePixels ||
        frames > static_cast<hsize_t>(INT32_MAX)) {
        problem = name + " declares " + (rank == 3 ? std::to_string(frames) + " frames of " : std::string()) +
                  std::to_string(width) + " x " + std::to_string(height) + " pixels, beyond any detector";
        return false;
    }

    // Filters: one the library cannot load makes the data unreadable.
    const int filters = H5Pget_nfilters(creation.get());
    for (int k = 0; k < filters; ++k) {
        unsigned int flags = 0;
        size_t values = 0;
        char stored[64] = {};
        unsigned int config = 0;
        const H5Z_filter_t filter =
            H5Pget_filter2(creation.get(), static_cast<unsigned>(k), &flags, &values, nullptr, sizeof stored, stored, &config);
        if (filter < 0) {
            problem = name + " has a broken filter pipeline";
            return false;
        }
        if (H5Zfilter_avail(filter) <= 0) {
            // An optional filter may have been skipped when the data was written; the read says.
            shape.missingFilter = missingFilterProblem(filter, stored);
            if ((flags & H5Z_FLAG_OPTIONAL) == 0) {
                problem = shape.missingFilter;
                return false;
            }
        }
    }
    H5Eclear2(H5E_DEFAULT);

    // Storage: a chunk the library would allocate must be of a sane size, and data that is
    // stored whole must lie inside its file.
    const H5D_layout_t layout = H5Pget_layout(creation.get());
    if (layout == H5D_CHUNKED) {
        hsize_t chunk[H5S_MAX_RANK] = {};
        const int chunkRank = H5Pget_chunk(creation.get(), H5S_MAX_RANK, chunk);
        uint64_t bytes = typeSize;
        for (int k = 0; k < chunkRank && k < H5S_MAX_RANK; ++k)
            bytes = chunk[k] == 0 || bytes > maxChunkBytes ? maxChunkBytes + 1 : bytes * chunk[k];
        if (chunkRank != rank || bytes > maxChunkBytes) {
            problem = name + " is stored in chunks of over 1 GiB";
            return false;
        }
        const uint64_t frameBytes = static_cast<uint64_t>(width) * height * typeSize;
        if (filters > 0 && bytes > std::max(frameBytes, maxSharedChunkBytes)) {
            problem = name + " is stored in compressed chunks of " + std::to_string(bytes) +
                      " bytes, each decoded whole for a frame of " + std::to_string(frameBytes) + " bytes; more than " +
                      std::to_string(maxSharedChunkBytes);
            return false;
        }
    }
    if (layout != H5D_COMPACT && layout != H5D_VIRTUAL && H5Dget_storage_size(dataset) == 0) {
        problem = name + " holds no data (nothing written)";
        return false;
    }
    // Data stored in the object header must be exactly the declared values: the library
    // allocates the size the header states and, when that fails, reads from no memory at all.
    const uint64_t declaredBytes = static_cast<uint64_t>(frames) * width * height * typeSize;
    if (layout == H5D_COMPACT && H5Dget_storage_size(dataset) != declaredBytes) {
        problem = name + " holds " + std::to_string(H5Dget_storage_size(dataset)) + " bytes in its header for " +
                  std::to_string(declaredBytes) + " declared";
        return false;
    }
    if (layout == H5D_CONTIGUOUS) {
        const haddr_t offset = H5Dget_offset(dataset);
        h5_id file(H5Iget_file_id(dataset), H5Fclose);
        hsize_t fileSize = 0;
        const uint64_t bytes = declaredBytes;
        if (offset == HADDR_UNDEF || !file.valid() || H5Fget_filesize(file.get(), &fileSize) < 0 ||
            offset > fileSize || bytes > fileSize - offset) {
            problem = name + " extends beyond the end of its file";
            return false;
        }
    }
    shape.width = static_cast<int32_t>(width);
    shape.height = static_cast<int32_t>(height);
    shape.frames = static_cast<int32_t>(frames);
    shape.stack = rank == 3;
    return true;
}

// The uncertainties beside a signal: "<signal>_errors" (NeXus) or "errors", same shape.
h5_id errorsBeside(hid_t file, const std::string& signal, hid_t linkAccess, hid_t dataAccess, const frame_shape& shape)
{
    const std::string parent = parentPath(signal);
    for (const std::string& path : {signal + "_errors", childPath(parent, "errors")}) {
        if (objectType(file, path, linkAccess) != H5I_DATASET)
            continue;
        h5_id errors(H5Dopen2(file, path.c_str(), dataAccess), H5Dclose);
        frame_shape errorShape;
        std::string ignored;
        if (errors.valid() && checkImageDataset(errors.get(), path, errorShape, ignored) &&
            errorShape.width == shape.width && errorShape.height == shape.height &&
            errorShape.frames == shape.frames && errorShape.stack == shape.stack)
            return errors;
    }
    H5Eclear2(H5E_DEFAULT);
    return h5_id();
}

// Why a link to a dataset leads nowhere: an external link whose file is missing, or else a
// link to nothing.
std::string unreachableProblem(hid_t file, const std::string& path)
{
    H5L_info_t info;
    if (H5Lget_info(file, path.c_str(), &info, H5P_DEFAULT) >= 0 && info.type == H5L_TYPE_EXTERNAL &&
        info.u.val_size > 0 && info.u.val_size < 65536) {
        std::vector<char> value(info.u.val_size);
        const char* target = nullptr;
        const char* object = nullptr;
        unsigned flags = 0;
        if (H5Lget_val(file, path.c_str(), value.data(), value.size(), H5P_DEFAULT) >= 0 &&
            H5Lunpack_elink_val(value.data(), value.size(), &flags, &target, &object) >= 0 && target != nullptr) {
            std::string name(target);
            const size_t slash = name.find_last_of('/');
            if (slash != std::string::npos)
                name.erase(0, slash + 1);
            return path + " links to data file " + name + ", which cannot be opened";
        }
    }
    return path + " cannot be opened";
}

class hdf5_reader : public image_reader {
public:
    hdf5_reader(h5_id file, std::vector<frame_block> blocks, frame_shape shape, std::string sampleName,
                detector_image metadata)
        : file_(std::move(file)),
          blocks_(std::move(blocks)),
          shape_(shape),
          sampleName_(std::move(sampleName)),
          metadata_(std::move(metadata))
    {
        for (const frame_block& block : blocks_)
            frames_ += block.frames;
    }
    ~hdf5_reader() override
    {
        hdf5_lock lock;
        blocks_.clear();
        file_.reset();
    }
    hdf5_reader(const hdf5_reader&) = delete;
    hdf5_reader& operator=(const hdf5_reader&) = delete;

    int32_t frameCount() const override { return frames_; }

    bool frameSize(int32_t index, int32_t& width, int32_t& height) override
    {
        if (index < 0 || index >= frames_)
            return false;
        width = shape_.width;
        height = shape_.height;
        return true;
    }

    bool read(int32_t index, detector_image& image, std::string& problem) override
    {
        if (index < 0 || index >= frames_) {
            problem = "no frame " + std::to_string(index);
            return false;
        }
        size_t block = 0;
        int32_t local = index;
        while (local >= blocks_[block].frames) {
            local -= blocks_[block].frames;
            ++block;
        }
        const size_t n = static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.height);
        std::vector<double> counts;
        std::vector<double> errors;
        try {
            counts.resize(n);
            if (blocks_[block].errors.valid())
                errors.resize(n);
        } catch (const std::bad_alloc&) {
            problem = "frame too large for memory";
            return false;
        }
        hdf5_lock lock;
        if (!readFrame(blocks_[block], blocks_[block].dataset.get(), local, counts, problem))
            return false;
        if (!errors.empty() && !readFrame(blocks_[block], blocks_[block].errors.get(), local, errors, problem)) {
            problem = "uncertainties: " + problem;
            return false;
        }
        image = detector_image();
        image.width = shape_.width;
        image.height = shape_.height;
        image.counts = std::move(counts);
        image.errors = std::move(errors);
        image.sampleName = sampleName_;
        image.geometry = metadata_.geometry;
        image.beamCentreKey = metadata_.beamCentreKey;
        image.metadataNotes = metadata_.metadataNotes;
        return true;
    }

private:
    // One frame of a 2D or 3D dataset, converted by the library to doubles.
    bool readFrame(const frame_block& block, hid_t dataset, int32_t local, std::vector<double>& values,
                   std::string& problem)
    {
        const hsize_t height = static_cast<hsize_t>(shape_.height);
        const hsize_t width = static_cast<hsize_t>(shape_.width);
        h5_id fileSpace(H5Dget_space(dataset), H5Sclose);
        const hsize_t memoryDims[2] = {height, width};
        h5_id memorySpace(H5Screate_simple(2, memoryDims, nullptr), H5Sclose);
        bool ok = fileSpace.valid() && memorySpace.valid();
        if (ok && block.stack) {
            const hsize_t start[3] = {static_cast<hsize_t>(local), 0, 0};
            const hsize_t count[3] = {1, height, width};
            ok = H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0;
        }
        if (ok && H5Dread(dataset, H5T_NATIVE_DOUBLE, memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
                          values.data()) >= 0)
            return true;
        const error_summary errors = lastErrors();
        problem = errors.pipeline && !block.missingFilter.empty() ? block.missingFilter
                  : errors.pipeline ? "compressed data cannot be decoded"
                  : errors.truncated ? "data cut short (file truncated)"
                                     : "data cannot be read";
        return false;
    }

    h5_id file_;
    std::vector<frame_block> blocks_;
    frame_shape shape_;
    std::string sampleName_;
    detector_image metadata_;  // the geometry, its key and notes, the same for every frame
    int32_t frames_ = 0;
};

// The groups right under group whose NX_class is nxClass, in name order, the one named usual
// first; a group named usual without NX_class stands in where none has the class.
std::vector<std::string> groupsOfClass(hid_t file, const std::string& group, const char* nxClass, const char* usual,
                                       hid_t linkAccess)
{
    std::vector<std::string> found;
    if (objectType(file, group, linkAccess) != H5I_GROUP)
        return found;
    std::vector<std::string> names;
    {
        h5_id handle(H5Oopen(file, group.c_str(), linkAccess), H5Oclose);
        hsize_t position = 0;
        H5Literate(handle.get(), H5_INDEX_NAME, H5_ITER_INC, &position, collectName, &names);
    }
    for (const std::string& name : names) {
        const std::string path = childPath(group, name);
        h5_id object(H5Oopen(file, path.c_str(), linkAccess), H5Oclose);
        if (!object.valid() || H5Iget_type(object.get()) != H5I_GROUP ||
            stringAttribute(object.get(), "NX_class") != nxClass)
            continue;
        found.insert(name == usual ? found.begin() : found.end(), path);
    }
    const std::string usualPath = childPath(group, usual);
    if (found.empty() && objectType(file, usualPath, linkAccess) == H5I_GROUP)
        found.push_back(usualPath);
    H5Eclear2(H5E_DEFAULT);
    return found;
}

// One number from a dataset and its units attribute: a numeric dataset with one value (or
// several, all the same), or a string holding one.
struct nexus_number {
    bool present = false;  // the dataset exists
    bool usable = false;   // value holds its number; otherwise a note said why not
    double value = 0;
    std::string units;
};

nexus_number nexusNumber(hid_t file, const std::string& path, hid_t linkAccess, std::vector<std::string>& notes)
{
    using namespace image_metadata;
    nexus_number number;
    if (objectType(file, path, linkAccess) != H5I_DATASET)
        return number;
    number.present = true;
    const std::string key = "NeXus " + path;
    h5_id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    h5_id type(dataset.valid() ? H5Dget_type(dataset.get()) : -1, H5Tclose);
    h5_id space(dataset.valid() ? H5Dget_space(dataset.get()) : -1, H5Sclose);
    if (!type.valid() || !space.valid()) {
        notes.push_back(note(key, "unreadable"));
        return number;
    }
    number.units = stringAttribute(dataset.get(), "units");
    const H5T_class_t typeClass = H5Tget_class(type.get());
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (typeClass == H5T_STRING) {
        const std::string text = stringValue(dataset.get(), type.get(), space.get(), [&](hid_t memory, void* buffer) {
            return H5Dread(dataset.get(), memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
        });
        if (parseNumber(text, number.value))
            number.usable = true;
        else
            notes.push_back(note(key, "not a number (" + quoted(text) + ")"));
        return number;
    }
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) {
        notes.push_back(note(key, "not a number"));
        return number;
    }
    // A value per frame of a stack is one value when all are the same.
    if (count < 1 || count > 65536) {
        notes.push_back(note(key, "holds " + std::to_string(count < 0 ? 0 : count) + " values, not one"));
        return number;
    }
    std::vector<double> values(static_cast<size_t>(count));
    if (H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        notes.push_back(note(key, "unreadable"));
        return number;
    }
    for (const double v : values) {
        if (!(v == values[0]) && !(std::isnan(v) && std::isnan(values[0]))) {
            notes.push_back(note(key, "holds " + std::to_string(count) + " different values"));
            return number;
        }
    }
    number.value = values[0];
    number.usable = true;
    return number;
}

// A length as the file stores it and in metres (a wavelength: in ångström).
struct nexus_length {
    bool usable = false;
    double value = std::numeric_limits<double>::quiet_NaN();  // in metres or ångström
    double stored = 0;                                         // in the file's unit
    std::string unit;                                          // the file's, or the default
    image_metadata::scale factor;
};

// A length, or a wavelength, from a dataset whose units attribute (metres or ångström where
// it has none) says how it is stored; unusable where the dataset is missing, or unusable
// with a note.
nexus_length nexusLength(hid_t file, const std::string& path, hid_t linkAccess, bool wavelength,
                         std::vector<std::string>& notes)
{
    using namespace image_metadata;
    nexus_length length;
    const nexus_number number = nexusNumber(file, path, linkAccess, notes);
    if (!number.usable)
        return length;
    length.unit = !number.units.empty() ? number.units : wavelength ? "Angstrom" : "m";
    if (!(wavelength ? angstromOf(length.unit, length.factor) : metresOf(length.unit, length.factor))) {
        notes.push_back(note("NeXus " + path, "unknown units " + quoted(length.unit)));
        return length;
    }
    length.stored = number.value;
    length.usable = takeNumber(number.value, length.factor, kind::positive, "NeXus " + path, length.value, notes);
    return length;
}

// The geometry of the NXdetector of an entry's NXinstrument (instrument/detector, or the
// group of that class): its beam centre (pixels, or a length divided by the pixel size),
// x_pixel_size, distance (or detector_distance), and the wavelength of the instrument's
// NXmonochromator, or the incident_wavelength of an NXbeam of the instrument or the sample.
// Only what the file has; what cannot be used gives a note, never a failed frame.
detector_image nexusGeometry(hid_t file, hid_t linkAccess, const std::string& entry)
{
    using namespace image_metadata;
    detector_image found;
    detector_geometry& g = found.geometry;
    std::vector<std::string>& notes = found.metadataNotes;
    const std::vector<std::string> instruments = groupsOfClass(file, entry, "NXinstrument", "instrument", linkAccess);
    if (instruments.empty())
        return found;
    const std::string& instrument = instruments.front();
    const std::vector<std::string> detectors = groupsOfClass(file, instrument, "NXdetector", "detector", linkAccess);
    if (!detectors.empty()) {
        const std::string& detector = detectors.front();
        // Square pixels are assumed: x_pixel_size is the size, y_pixel_size stands in for it.
        const std::string yPath = childPath(detector, "y_pixel_size");
        const nexus_length xSize = nexusLength(file, childPath(detector, "x_pixel_size"), linkAccess, false, notes);
        const nexus_length ySize = nexusLength(file, yPath, linkAccess, false, notes);
        g.pixelSize = xSize.usable ? xSize.value : ySize.value;
        if (xSize.usable && ySize.usable && std::fabs(xSize.value - ySize.value) > 1e-9 * xSize.value)
            notes.push_back("NeXus " + yPath + ": " + shown(ySize.stored) + " " + ySize.unit +
                            " differs from x_pixel_size " + shown(xSize.stored) + " " + xSize.unit +
                            ", x_pixel_size used");
        // The beam centre in pixels, or as a length: then divided by the pixel size along its
        // axis, in the file's own numbers where both share a unit. Either counts from the
        // first pixel's outer corner (as pyFAI and fabio write beam_center_x, Fit2D's centre).
        const auto centre = [&](const char* name, const nexus_length& size, double& target) {
            const std::string path = childPath(detector, name);
            const nexus_number number = nexusNumber(file, path, linkAccess, notes);
            if (!number.usable)
                return;
            const std::string key = "NeXus " + path;
            const std::string unit = lowered(number.units);
            const std::string asShown = shown(number.value) + " " + number.units;
            scale factor;
            bool taken = false;
            if (unit.empty() || unit == "pixel" || unit == "pixels")
                taken = takeNumber(number.value, scale{}, kind::coordinate, key, target, notes);
            else if (!metresOf(unit, factor))
                notes.push_back(note(key, "unknown units " + quoted(number.units)));
            else if (!size.usable)
                notes.push_back(note(key, "in " + number.units + " without a pixel size"));
            else if (factor.times == size.factor.times && factor.per == size.factor.per)
                taken = take(number.value / size.stored, asShown, scale{}, kind::coordinate, key, target, notes);
            else
                taken = take(factor.of(number.value) / size.value, asShown, scale{}, kind::coordinate, key, target,
                             notes);
            if (taken)
                target = pixelCentreOf(target);
        };
        centre("beam_center_x", xSize.usable ? xSize : ySize, g.beamCentreX);
        centre("beam_center_y", ySize.usable ? ySize : xSize, g.beamCentreY);
        found.beamCentreKey = "NeXus " + childPath(detector, "beam_center_x") + ", beam_center_y";
        for (const char* name : {"distance", "detector_distance"}) {
            const nexus_length distance = nexusLength(file, childPath(detector, name), linkAccess, false, notes);
            if (distance.usable) {
                g.distance = distance.value;
                break;
            }
        }
    }
    std::vector<std::string> wavelengths;
    for (const std::string& monochromator : groupsOfClass(file, instrument, "NXmonochromator", "monochromator", linkAccess))
        wavelengths.push_back(childPath(monochromator, "wavelength"));
    for (const std::string& beam : groupsOfClass(file, instrument, "NXbeam", "beam", linkAccess))
        wavelengths.push_back(childPath(beam, "incident_wavelength"));
    for (const std::string& sample : groupsOfClass(file, entry, "NXsample", "sample", linkAccess))
        for (const std::string& beam : groupsOfClass(file, sample, "NXbeam", "beam", linkAccess))
            wavelengths.push_back(childPath(beam, "incident_wavelength"));
    for (const std::string& path : wavelengths) {
        const nexus_length wavelength = nexusLength(file, path, linkAccess, true, notes);
        if (wavelength.usable) {
            g.wavelength = wavelength.value;
            break;
        }
    }
    H5Eclear2(H5E_DEFAULT);
    return found;
}

// The NeXus sample name: under the entry the signal came from, or else /entry.
std::string sampleNameOf(hid_t file, hid_t linkAccess, const std::string& entry)
{
    for (const std::string& candidate : {entry, std::string("/entry")}) {
        if (candidate.empty())
            continue;
        const std::string path = childPath(candidate, "sample/name");
        if (objectType(file, path, linkAccess) != H5I_DATASET)
            continue;
        h5_id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
        h5_id type(H5Dget_type(dataset.get()), H5Tclose);
        h5_id space(H5Dget_space(dataset.get()), H5Sclose);
        const std::string name = stringValue(dataset.get(), type.get(), space.get(), [&](hid_t memory, void* buffer) {
            return H5Dread(dataset.get(), memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
        });
        if (!name.empty())
            return name;
    }
    H5Eclear2(H5E_DEFAULT);
    return std::string();
}

// Opens a block of frames; false, with the reason, when the dataset is unreadable.
bool openBlock(hid_t file, const std::string& path, hid_t linkAccess, hid_t dataAccess, frame_block& block,
               frame_shape& shape, std::string& problem)
{
    block.dataset = h5_id(H5Dopen2(file, path.c_str(), dataAccess), H5Dclose);
    if (!block.dataset.valid()) {
        lastErrors();
        problem = unreachableProblem(file, path);
        return false;
    }
    if (!checkImageDataset(block.dataset.get(), path, shape, problem))
        return false;
    block.frames = shape.frames;
    block.stack = shape.stack;
    block.missingFilter = shape.missingFilter;
    block.errors = errorsBeside(file, path, linkAccess, dataAccess, shape);
    return true;
}

}  // namespace

namespace {
// The search for the image dataset and its opening; the caller holds the lock.
std::unique_ptr<image_reader> openLocked(const std::string& path, const image_read_options& options,
                                         std::string& problem);
}  // namespace

std::unique_ptr<image_reader> hdf5ImageReader(const std::string& path, const image_read_options& options,
                                             std::string& problem)
{
    problem.clear();
    if (!hasHdf5Signature(path, problem))
        return nullptr;

    hdf5_lock lock;
    // The whole search first in a child process; the same calls here only when it lived.
    std::string verdict;
    const std::function<void(std::string&)> search = [&](std::string& out) {
        std::string why;
        std::unique_ptr<image_reader> reader = openLocked(path, options, why);
        out = reader ? "+" : "-" + why;
        // Never closed here: closing takes the lock, which this process already holds.
        reader.release();
    };
    isolated run = runIsolated(search, verdict, isolatedSeconds);
    // A child forked beside busy threads can inherit a lock one of them held (a sanitizer's
    // allocator, for one) and wait on it for ever; a second child tells that from a file
    // the library itself never finishes with.
    if (run == isolated::timed_out)
        run = runIsolated(search, verdict, isolatedSeconds);
    if (run == isolated::crashed) {
        problem = "the HDF5 library failed on this file";
        return nullptr;
    }
    if (run == isolated::timed_out) {
        problem = "the HDF5 library did not finish with this file in " + std::to_string(isolatedSeconds) + " s";
        return nullptr;
    }
    if (run == isolated::finished && (verdict.empty() || verdict[0] != '+')) {
        problem = verdict.size() > 1 ? verdict.substr(1) : std::string("HDF5 structure broken");
        return nullptr;
    }
    return openLocked(path, options, problem);
}

namespace {

std::unique_ptr<image_reader> openLocked(const std::string& path, const image_read_options& options,
                                         std::string& problem)
{
    h5_id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) {
        problem = lastErrors().truncated ? "HDF5 file truncated" : "HDF5 structure broken";
        return nullptr;
    }
    // Data files linked from a master file (Eiger) are looked for beside the master first.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    h5_id linkAccess(H5Pcreate(H5P_LINK_ACCESS), H5Pclose);
    h5_id dataAccess(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    if (!linkAccess.valid() || !dataAccess.valid() || H5Pset_elink_prefix(linkAccess.get(), folder.c_str()) < 0 ||
        H5Pset_elink_prefix(dataAccess.get(), folder.c_str()) < 0) {
        problem = "HDF5 library cannot start";
        return nullptr;
    }
    const hid_t links = linkAccess.get();

    // Which dataset: the one asked for; the NeXus default chain; /entry/data/data; the Eiger
    // master's data_000001, data_000002, ...; the first numeric 2D or 3D dataset.
    std::vector<std::string> paths;
    std::string entry;
    if (!options.dataset.empty()) {
        const std::string asked = childPath("/", options.dataset);
        if (!linkExists(file.get(), asked)) {
            problem = "no dataset " + asked;
            return nullptr;
        }
        paths.push_back(asked);
        const size_t second = asked.find('/', 1);
        if (second != std::string::npos)
            entry = asked.substr(0, second);
    }
    if (paths.empty()) {
        const std::string signal = nexusSignal(file.get(), links, entry);
        if (!signal.empty() && linkExists(file.get(), signal))
            paths.push_back(signal);
        else
            entry.clear();
    }
    if (paths.empty() && linkExists(file.get(), "/entry/data/data"))
        paths.push_back("/entry/data/data");
    if (paths.empty()) {
        for (int part = 1; part <= 999999; ++part) {
            char name[32];
            std::snprintf(name, sizeof name, "/entry/data/data_%06d", part);
            if (!linkExists(file.get(), name))
                break;
            paths.push_back(name);
        }
    }
    if (paths.empty()) {
        int budget = 4096;
        const std::string found = firstImageDataset(file.get(), "/", links, 0, budget);
        if (!found.empty())
            paths.push_back(found);
    }
    H5Eclear2(H5E_DEFAULT);
    if (paths.empty()) {
        problem = "no numeric 2D or 3D dataset in the file";
        return nullptr;
    }

    std::vector<frame_block> blocks;
    frame_shape shape;
    int64_t frames = 0;
    for (const std::string& dataset : paths) {
        frame_block block;
        frame_shape blockShape;
        if (!openBlock(file.get(), dataset, links, dataAccess.get(), block, blockShape, problem))
            return nullptr;
        if (!blocks.empty() && (blockShape.width != shape.width || blockShape.height != shape.height)) {
            problem = dataset + " holds frames of another size than " + paths.front();
            return nullptr;
        }
        frames += block.frames;
        if (frames > INT32_MAX) {
            problem = "more than 2^31 frames";
            return nullptr;
        }
        shape = blockShape;
        blocks.push_back(std::move(block));
    }
    std::string sampleName = sampleNameOf(file.get(), links, entry);
    detector_image metadata = nexusGeometry(file.get(), links, entry.empty() ? std::string("/entry") : entry);
    return std::unique_ptr<image_reader>(
        new hdf5_reader(std::move(file), std::move(blocks), shape, std::move(sampleName), std::move(metadata)));
}

}  // namespace
