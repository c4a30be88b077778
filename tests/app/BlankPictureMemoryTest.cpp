// Commands that run out of memory: "Open QVX File" when the blank picture it decodes into cannot
// be had, and the fitted encoder when its own tables cannot. The only way a blank 8-bit picture
// of an open picture's size fails is memory, so this binary replaces the global allocator with
// one that refuses very large requests while a test asks it to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "platform/WinApp.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

std::atomic<std::size_t> g_refuseFrom{std::numeric_limits<std::size_t>::max()};

}  // namespace

void* operator new(std::size_t size) {
    if (size >= g_refuseFrom.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// Requests of this size or more are refused while it lives.
class RefuseLargeAllocations {
public:
    explicit RefuseLargeAllocations(std::size_t bytes) { g_refuseFrom = bytes; }
    ~RefuseLargeAllocations() { g_refuseFrom = std::numeric_limits<std::size_t>::max(); }
};

// The one message shown so far: the text, with the stop icon over the dialog.
void ExpectOneStopMessage(const qvx::test::DialogRun& run, const std::string& text) {
    ASSERT_EQ(run.ui.messages.size(), 1u);
    EXPECT_EQ(run.ui.messages[0].text, text);
    EXPECT_EQ(run.ui.messages[0].caption, "QVX");
    EXPECT_EQ(run.ui.messages[0].type, qvx::MB_OK | qvx::MB_ICONSTOP);
    EXPECT_EQ(run.ui.messages[0].owner, run.Window());
}

TEST(OpenCellFile, StopsWithAReportAndKeepsThePictureWhenTheBlankPictureCannotBeMade) {
    qvx::test::DialogRun run;
    // The picture is put in place directly: showing a picture this large would cost more than
    // the test is about. A 1-bit picture of 16384 x 16384 holds 32 MiB; its 8-bit blank twin
    // needs 256 MiB.
    ASSERT_TRUE(run.dlg.PutPicture(16384, 16384, 1));
    {
        const RefuseLargeAllocations refuse(std::size_t{128} << 20);
        run.Click(IDC_OPEN_CELL_FILE);
    }
    EXPECT_TRUE(run.ui.fileRequests.empty()) << "the file dialog opened with no picture to decode into";
    ExpectOneStopMessage(run, "Could not create a blank 16384 x 16384 picture to decode into.");
    // The working picture is the one the command started with.
    EXPECT_EQ(run.dlg.Image().GetWidth(), 16384);
    EXPECT_EQ(run.dlg.Image().GetHeight(), 16384);
    EXPECT_EQ(run.dlg.Image().GetBPP(), 1);
    EXPECT_TRUE(run.ui.pictures.empty());

    // The next command works on it: the encoder judges the 1-bit picture.
    run.Click(IDC_ENCODE);
    ASSERT_EQ(run.ui.messages.size(), 2u);
    EXPECT_EQ(run.ui.messages[1].text, "Sorry, image must be an 8bpp bitmap");
}

TEST(EncodeFittedPalette, WantOfMemoryIsToldAndKeepsThePicture) {
    qvx::test::DialogRun run;
    // An 8-bit 2048 x 2048 picture holds 4 MiB, which the command copies for the encoder; the
    // encoder keeps every cell's 16 colours, 12 MiB.
    ASSERT_TRUE(run.dlg.PutPicture(2048, 2048, 8));
    {
        const RefuseLargeAllocations refuse(std::size_t{8} << 20);
        run.dlg.SendMessage(qvx::Message::SysCommand, IDM_ENCODE_FITTED);
    }
    ExpectOneStopMessage(run, "Out of memory.");
    EXPECT_EQ(run.dlg.Image().GetWidth(), 2048);
    EXPECT_EQ(run.dlg.Image().GetBPP(), 8);
    EXPECT_TRUE(run.ui.pictures.empty());
}

}  // namespace
