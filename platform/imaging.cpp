// The image layer's entry points: bounds, signatures and the choice of codec.
#include "platform/imaging.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::imaging {

// Read by allocate_decoded on each call and compared with width × height, so lowering it between
// decodes takes effect at the next one.
uint64_t decode_pixel_limit = DECODE_PIXEL_MAX;

namespace {
// What the last allocate_decoded refused, for decode's answer.
Failure refused;
}  // namespace

void* map_zeroed(size_t bytes) {
    // An anonymous private mapping comes from the kernel already zeroed, which ZeroedAllocator
    // relies on; a null answer becomes std::bad_alloc there.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused or unsupported, the pages stay small
#endif
    return p;
}

void unmap_zeroed(void* p, size_t bytes) { munmap(p, bytes); }

// Leaves data null for a file that cannot be opened, is not regular, is empty or cannot be mapped;
// the descriptor may be closed at once because the mapping outlives it.
MappedFile::MappedFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            data = static_cast<const uint8_t*>(p);
            size = static_cast<size_t>(st.st_size);
        }
    }
    close(fd);
}

MappedFile::~MappedFile() {
    if (data) munmap(const_cast<uint8_t*>(data), size);
}

bool size_ok(uint64_t width, uint64_t height) {
    // The side checks run first, so the product cannot overflow 64 bits: 65535 × 65535 × 4 is
    // about 17.2 billion and is refused, while 32768 × 32767 × 4 = 4,294,836,224 fits.
    return width <= MAX_SIDE && height <= MAX_SIDE && width * height * 4 <= 0xFFFFFFFFull;
}

bool allocate(Bitmap& out, uint64_t width, uint64_t height, uint32_t fill) {
    if (!size_ok(width, height)) return false;
    try {
        size_t n = static_cast<size_t>(width * height);
        // A fill of 0 value-initialises through ZeroedAllocator's empty construct, so no pixel is
        // written and the zero pages stay untouched; any other fill writes every pixel.
        if (fill == 0) out.pixels = Pixels(n);
        else out.pixels.assign(n, fill);
    } catch (const std::bad_alloc&) {
        // Resetting the bitmap means a failed allocation leaves no partly sized picture behind.
        out = Bitmap{};
        return false;
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    return true;
}

bool allocate_decoded(Bitmap& out, uint64_t width, uint64_t height) {
    // Both limits report TOO_LARGE with the claimed size, which decode hands back through `why`.
    if (width * height > decode_pixel_limit || !size_ok(width, height)) {
        refused = Failure{Failure::TOO_LARGE, width, height};
        return false;
    }
    if (allocate(out, width, height, 0)) return true;
    refused = Failure{Failure::NO_MEMORY, width, height};
    return false;
}

int sniff(const uint8_t* d, size_t n) {
    // A buffer shorter than a signature never matches it, so a tiny input answers -1.
    auto starts = [&](const char* sig, size_t len) { return n >= len && std::memcmp(d, sig, len) == 0; };
    if (starts("\x89PNG", 4)) return PNG;
    if (starts("\xFF\xD8\xFF", 3)) return JPEG;
    if (starts("BM", 2)) return BMP;
    if (starts("GIF89a", 6) || starts("GIF87a", 6)) return GIF;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return TIFF;
    return -1;
}

bool decode(const uint8_t* data, size_t size, Bitmap& out, Failure* why) {
    bool ok = false;
    // Cleared so that a refusal noted by an earlier decode is not reported for this one.
    refused = Failure{};
    try {
        switch (sniff(data, size)) {
            case PNG: ok = decode_png(data, size, out); break;
            case JPEG: ok = decode_jpeg(data, size, out); break;
            case BMP: ok = decode_bmp(data, size, out); break;
            case GIF: ok = decode_gif(data, size, out); break;
            case TIFF: ok = decode_tiff(data, size, out); break;
            default: break;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        refused.kind = Failure::NO_MEMORY;
    }
    if (!ok) out = Bitmap{};
    if (why) {
        *why = ok ? Failure{} : refused;
        // A decoder that failed without noting a refusal is reported as CORRUPT.
        if (!ok && why->kind == Failure::NONE) why->kind = Failure::CORRUPT;
    }
    return ok;
}

void Encoded::append(const uint8_t* data, size_t n) {
    constexpr size_t BLOCK = MAPPED_MIN;
    size += n;
    while (n > 0) {
        // The last block is filled to capacity before another is opened: appending 5 MiB to an
        // empty output gives a full 4 MiB block and a second holding 1 MiB.
        if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
            blocks.emplace_back();
            blocks.back().reserve(BLOCK);
        }
        Block& b = blocks.back();
        size_t k = std::min(n, b.capacity() - b.size());
        b.insert(b.end(), data, data + k);
        data += k;
        n -= k;
    }
}

bool encode(const Bitmap& in, int format, Encoded& out, bool* no_memory) {
    out = Encoded{};
    if (no_memory) *no_memory = false;
    // The range check relies on the Format numbers running from BMP = 0 to TIFF = 4.
    if (format < BMP || format > TIFF) return false;
    if (in.width == 0 || in.height == 0) return true;
    try {
        if (format == PNG) return encode_png(in, out);
        // Only PNG writes into the blocks directly; the other encoders fill one vector, which is
        // then copied into blocks.
        std::vector<uint8_t> bytes;
        bool ok = format == BMP ? encode_bmp(in, bytes) : format == GIF ? encode_gif(in, bytes)
                : format == JPEG ? encode_jpeg(in, bytes) : encode_tiff(in, bytes);
        out.append(bytes.data(), bytes.size());
        return ok;
    } catch (const std::bad_alloc&) {
        out = Encoded{};
        if (no_memory) *no_memory = true;
        return false;
    }
}

}  // namespace platform::imaging
