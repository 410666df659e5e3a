// libtiff is opened at the first TIFF, not at start-up: when it cannot be
// loaded, decoding or encoding a TIFF is a clear error naming the file, and
// the other codecs go on working.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "booted.h"
#include "child.h"
#include "platform/imaging.h"

namespace {

using booted::Library;
using test_eval::error_of;

class TiffLibrary : public Library {};

TEST_F(TiffLibrary, AMissingLibraryRaisesNoCodecNamingIt) {
    // The first try's answer holds for the process: a process that has
    // opened libtiff already cannot be shown its absence.
    if (void* loaded = dlopen(platform::imaging::tiff_library, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        GTEST_SKIP() << "libtiff is open in this process already";
    }
    testing_child::Outcome out = testing_child::run([] {
        platform::imaging::tiff_library = "libnone.so.0";
        std::string lines;
        lines += error_of("save/as none make image! 2x2 'tiff") + "\n";
        // The bytes of a TIFF (from its signature on), decoded with no codec.
        lines += error_of("load #{49492A0008000000}") + "\n";
        Cell s = test_eval::run("form try [load/as #{49492A0008000000} 'tiff]");
        lines += booted::text_of(&s).substr(0, booted::text_of(&s).find('\n')) + "\n";
        // PNG needs no library opened at run time.
        lines += "png " + test_eval::outcome("i: make image! [2x2 1.2.3] i = load save/as none i 'png") + "\n";
        std::fputs(lines.c_str(), stdout);
    });
    EXPECT_EQ(out.signal, 0);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
              "no-codec\n"
              "no-codec\n"
              "*** Access Error: cannot decode or encode (no codec): \"TIFF needs libnone.so.0, "
              "which cannot be loaded\"\n"
              "png true\n");
}

TEST_F(TiffLibrary, TheBuildsLibraryRoundTrips) {
    EXPECT_TRUE(platform::imaging::tiff_ready());
    EXPECT_EQ(test_eval::outcome("i: make image! [3x2 1.2.3] i = load save/as none i 'tiff"), "true");
}

}  // namespace
