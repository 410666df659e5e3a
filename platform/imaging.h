// Images outside the language: a bitmap of 32-bit straight-alpha pixels and
// the codecs that read and write it (PNG, JPEG, GIF and TIFF over their
// Debian libraries, BMP of our own). Decoders refuse what they cannot read
// whole (unknown, truncated or corrupt data, sizes out of bounds): they
// answer false and leave no state behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <new>
#include <utility>
#include <vector>

namespace platform::imaging {

// The largest width or height; the pixel bytes (width × height × 4) must
// also fit in 32 bits.
constexpr uint32_t MAX_SIDE = 65535;

// Encoder numbers.
enum Format : int { BMP = 0, PNG = 1, GIF = 2, JPEG = 3, TIFF = 4 };

// The storage of a bitmap's pixels, zeroed by calloc and not written again
// when made: a large picture's memory is the system's zero pages, touched
// only where pixels are written, so that a file whose header claims a huge
// picture costs address space, not memory, until its data fills it. (Made
// only by `allocate`: a vector shrunk and grown again would keep old values.)
//
// Large pictures are mapped from the system directly, asking for huge pages
// where the system gives them on request: the pixels are written once as
// they decode, and faulting in 2 MB at a time instead of 4 KB takes most of
// the kernel's share of a decode away.
void* map_zeroed(size_t bytes);         // null when the memory cannot be had
void unmap_zeroed(void* p, size_t bytes);
constexpr size_t MAPPED_MIN = size_t{4} << 20;

template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = n * sizeof(T) >= MAPPED_MIN ? map_zeroed(n * sizeof(T)) : std::calloc(n ? n : 1, sizeof(T));
        if (p) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) >= MAPPED_MIN) unmap_zeroed(p, n * sizeof(T));
        else std::free(p);
    }
    template <class U>
    void construct(U*) noexcept {}  // value-initialised: calloc's zeros stand
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
using Pixels = std::vector<uint32_t, ZeroedAllocator<uint32_t>>;

// Pixels A << 24 | R << 16 | G << 8 | B (bytes B, G, R, A in memory), alpha
// 255 opaque, not premultiplied; rows from the top.
struct Bitmap {
    uint32_t width = 0, height = 0;
    Pixels pixels;
};

// The most pixels a decoded picture may have: 2^28 (1 GiB of pixels), so
// that a small file cannot claim gigabytes; lowered by the fuzzers so that
// a header's claim stays within their memory.
constexpr uint64_t DECODE_PIXEL_MAX = uint64_t{1} << 28;
extern uint64_t decode_pixel_limit;

// Why a decode failed: the data is not a picture the decoder reads, the
// picture it declares is larger than decode_pixel_limit (its size is kept),
// or its memory could not be had.
struct Failure {
    enum Kind { NONE, CORRUPT, TOO_LARGE, NO_MEMORY } kind = NONE;
    uint64_t width = 0, height = 0;
};

// Whether a width and height are within the bounds above.
bool size_ok(uint64_t width, uint64_t height);
// Sizes the bitmap and fills it with one pixel value; false when the size is
// refused or the memory cannot be had.
bool allocate(Bitmap& out, uint64_t width, uint64_t height, uint32_t fill);
// The same for a decoder, within decode_pixel_limit, its pixels 0 until the
// decoder writes them; a refusal is noted for `decode` to report.
bool allocate_decoded(Bitmap& out, uint64_t width, uint64_t height);

// A regular file's bytes mapped for reading, so that a decoder reads a large
// file without a copy of it in memory; data is null when the file cannot be
// opened or mapped (the caller then reads it as usual and reports why).
struct MappedFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    explicit MappedFile(const char* path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
};

// The format that encoded bytes begin with (by signature), or -1.
int sniff(const uint8_t* data, size_t size);

// Decodes bytes of any of the five formats; on failure `why` (when given)
// says why.
bool decode(const uint8_t* data, size_t size, Bitmap& out, Failure* why = nullptr);
// Encoded bytes in blocks of their own: a growing output is never copied
// whole, and its reader can free each block once it has taken it (a large
// picture's file is then held once, not twice or more, while it is made).
// (Blocks of MAPPED_MIN bytes are mapped from the system, so that each one
// freed is given back at once.)
struct Encoded {
    using Block = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;
    std::vector<Block> blocks;
    size_t size = 0;
    void append(const uint8_t* data, size_t n);
};

// Encodes in the given format; false for an unknown format number or a
// failing encoder (`no_memory`, when given, tells whether memory was what
// failed). An empty bitmap encodes as no bytes.
bool encode(const Bitmap& in, int format, Encoded& out, bool* no_memory = nullptr);

// One codec each (imaging_*.cpp).
bool decode_png(const uint8_t* data, size_t size, Bitmap& out);
bool encode_png(const Bitmap& in, Encoded& out);
bool decode_jpeg(const uint8_t* data, size_t size, Bitmap& out);
bool encode_jpeg(const Bitmap& in, std::vector<uint8_t>& out);
bool decode_gif(const uint8_t* data, size_t size, Bitmap& out);
bool encode_gif(const Bitmap& in, std::vector<uint8_t>& out);
// TIFF's codec is libtiff, opened at the first TIFF from the file named by
// tiff_library (the build's libtiff.so.N); tiff_ready answers whether it
// could be (the answer of the first try holds for the process). Without it
// the TIFF codec refuses every image.
extern const char* tiff_library;
bool tiff_ready();
bool decode_tiff(const uint8_t* data, size_t size, Bitmap& out);
bool encode_tiff(const Bitmap& in, std::vector<uint8_t>& out);
bool decode_bmp(const uint8_t* data, size_t size, Bitmap& out);
bool encode_bmp(const Bitmap& in, std::vector<uint8_t>& out);

}  // namespace platform::imaging
