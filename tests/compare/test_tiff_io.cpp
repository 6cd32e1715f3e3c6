// libtiff at the boundary: its errors collected per handle instead of
// printed, warnings dropped, and the texts the user then reads.

#include "common/error.h"
#include "compare/tiff_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace tessaline;
using compare::TiffMessages;

namespace {

// The directory offset 0x2710 is 10000 bytes into an 8-byte file; the same bytes go through two
// handles while stderr is captured.
TEST(TiffBoundary, EachHandleCollectsItsOwnErrorsAndPrintsNothing) {
    // A little-endian header whose first directory lies far beyond the file.
    const char damaged[] = {'I', 'I', 42, 0, 0x10, 0x27, 0, 0};
    TiffMessages first, second;
    ::testing::internal::CaptureStderr();
    for (TiffMessages* messages : {&first, &second}) {
        compare::MemorySource source{damaged, sizeof damaged, 0};
        const auto options = compare::collectingOptions(*messages);
        EXPECT_FALSE(compare::openMemoryTiff("damaged.tif", source, options.get()));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(first.errors.empty());
    EXPECT_EQ(second.errors.size(), first.errors.size())
        << "the second handle's errors went to its own messages, not the first's";
    EXPECT_EQ(second.errors.front().text, first.errors.front().text);
}

// The text is the context, then the first error's message, then each error on its own line as
// "module: message", or as the message alone when the module is empty; with no errors the fallback
// follows the context.
TEST(TiffBoundary, TheFirstErrorLeadsTheTextAndEveryErrorFollows) {
    struct Case {
        const char* what;
        TiffMessages messages;
        std::string text;
    };
    const Case cases[] = {
        {"libtiff said nothing", {}, "Page 2: the fallback"},
        {"one error",
         {{{"TIFFReadDirectory", "Bad directory"}}},
         "Page 2: Bad directory\nTIFFReadDirectory: Bad directory"},
        {"errors with and without a module",
         {{{"ZIPDecode", "Decoding error"}, {"", "Read error"}}},
         "Page 2: Decoding error\nZIPDecode: Decoding error\nRead error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            compare::throwTiffError("Page 2", c.messages, "the fallback");
            // Reached only when throwTiffError returns instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

// A nonzero recorded error number wins with its strerror text; otherwise the first libtiff message
// is returned without its module, and failing both, a fixed text.
TEST(TiffBoundary, AFailedWriteNamesTheSystemsReasonFirst) {
    struct Case {
        const char* what;
        int lastError;
        TiffMessages messages;
        std::string reason;
    };
    const Case cases[] = {
        {"the system's reason",
         ENOSPC,
         {{{"TIFFWriteDirectory", "Error writing"}}},
         std::strerror(ENOSPC)},
        {"libtiff's first error", 0, {{{"m", "first"}, {"m", "second"}}}, "first"},
        {"neither", 0, {}, "TIFF encoding failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const compare::DescriptorSink sink{-1, c.lastError};
        EXPECT_EQ(compare::writeFailure(sink, c.messages), c.reason);
    }
}

} // namespace
