/*
 * Tests the binary layout in which a palette and a grid of 4 x 4 pixel cells go to disk, the
 * reader's tolerance for other lengths, and the errors raised on failure. Most tests fill a
 * CellStore with known bytes, write it for a picture of a given size, and compare the file or a
 * store read back from it. The picture supplies only its dimensions, from which the number of
 * 4-byte records follows. Stores to be read into are often filled with 0xEE first, so untouched
 * bytes stand out. Failures are provoked in a forked child that reports back through a pipe,
 * because lowered limits and dropped privileges cannot be undone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
// The file helpers and the scratch folder (tests/support/Files.h).
using namespace test;

// A failed Create is recorded but does not stop the caller, since EXPECT is the only kind of check
// that fits a function returning a value. The pixels are left as Create made them; the cell file
// tests use just the width and height.
IndexedImage MakePicture(int width, int height) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8)) << width << "x" << height;
    return image;
}

// Every palette byte and every cell byte of the store gets a value that differs from its
// neighbours, so any swap or shift of fields shows.
void FillDistinct(CellStore& store, std::uint8_t seed) {
    // The four bytes of an entry follow four different rules of i, so swapped channels differ.
    // With seed 1, entry 0 becomes {1, 255, 3, 0x5A}. The seed enters only the blue byte here and
    // the colour pairs below, so two seeds do not change the masks.
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        store.m_palette[i] = RgbQuad{static_cast<std::uint8_t>(i + seed), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 7 + 3), static_cast<std::uint8_t>(i ^ 0x5A)};
    }
    // Both arrays are filled over the size of m_masks, so they must be equally long: two bytes per
    // cell in each. The loop covers the store's present capacity, which means a store has to be
    // grown before this call, not after. The k >> 8 term shifts the mask pattern by one every 256
    // bytes, so blocks that far apart do not look the same.
    for (std::size_t k = 0; k < store.m_masks.size(); ++k) {
        store.m_colorPairs[k] = static_cast<std::uint8_t>(k * 13 + seed);
        store.m_masks[k] = static_cast<std::uint8_t>(k * 29 + 7 + (k >> 8));
    }
}

// One value everywhere makes a background: after a read or a write, a byte that still has it was
// not replaced.
void FillWith(CellStore& store, std::uint8_t value) {
    store.m_palette.fill(RgbQuad{value, value, value, value});
    std::fill(store.m_masks.begin(), store.m_masks.end(), value);
    std::fill(store.m_colorPairs.begin(), store.m_colorPairs.end(), value);
}

// Takes the entries as raw memory, so the comparison with a file also fixes the channel order
// blue, green, red, reserved and the absence of padding between entries.
Bytes PaletteBytes(const CellStore& store) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(store.m_palette.data());
    return Bytes(first, first + kPaletteFileBytes);
}

// The record of cell n as the store holds it: colour pair, then mask.
Bytes StoreRecord(const CellStore& store, std::size_t n) {
    return {store.m_colorPairs[2 * n], store.m_colorPairs[2 * n + 1], store.m_masks[2 * n], store.m_masks[2 * n + 1]};
}

// The offset is not checked against the length, so a test has to assert the file size first.
// Record 4, for example, starts at 1024 + 4 * 4 = 1040.
Bytes FileRecord(const Bytes& file, std::size_t n) {
    auto at = file.begin() + static_cast<std::ptrdiff_t>(kPaletteFileBytes + 4 * n);
    return Bytes(at, at + 4);
}

// m_folder is initialised from m_scratch, and members are initialised in the order of declaration,
// so m_scratch has to stay above it.
class CellFileTest : public testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }

    test::ScratchFolder m_scratch{"qvx-cellfile"};
    const fs::path m_folder = m_scratch.Path();
};

TEST_F(CellFileTest, SixteenBySixteenLaysOutPaletteThenRecordsInCellOrder) {
    IndexedImage image = MakePicture(16, 16);
    CellStore store;
    FillDistinct(store, 1);
    // Name each cell of the 4 x 4 grid by its position, so the file shows where a cell went.
    for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
            // Cells count row by row from the top left: cx 3, cy 2 is cell 2 * 4 + 3 = 11. Each
            // cell owns bytes 2n and 2n + 1 of both arrays.
            std::size_t n = static_cast<std::size_t>(cy * 4 + cx);
            store.m_colorPairs[2 * n] = static_cast<std::uint8_t>(10 * cy + cx);
            store.m_colorPairs[2 * n + 1] = static_cast<std::uint8_t>(100 + 10 * cy + cx);
            // The high digit tells the first mask byte (A) from the second (5), the low digit
            // names the column or the row. The cell at column 3, row 3 therefore reads 33, 133,
            // 0xA3, 0x53.
            store.m_masks[2 * n] = static_cast<std::uint8_t>(0xA0 | cx);
            store.m_masks[2 * n + 1] = static_cast<std::uint8_t>(0x50 | cy);
        }
    }
    const std::string path = PathOf("sixteen.qvx");
    WriteCellFile(path, image, store);

    Bytes file = ReadBytes(path);
    // 1,024 bytes of palette and 16 records of 4 bytes. This is an ASSERT because the lines below
    // index into the file and would run past the end of a shorter one.
    ASSERT_EQ(file.size(), 1088u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 1024), PaletteBytes(store));
    EXPECT_EQ(file[0], store.m_palette[0].blue);
    // Palette entries take 4 bytes with red third, so the red of entry 200 is at offset 802.
    EXPECT_EQ(file[4 * 200 + 2], store.m_palette[200].red);
    // Offset 1024: the top-left cell; offset 1040: the first cell of the second row.
    EXPECT_EQ(FileRecord(file, 0), (Bytes{0, 100, 0xA0, 0x50}));
    EXPECT_EQ(FileRecord(file, 4), (Bytes{10, 110, 0xA0, 0x51}));
    EXPECT_EQ(FileRecord(file, 15), (Bytes{33, 133, 0xA3, 0x53}));
    // The size computed from the picture alone has to agree with what the writer produced.
    EXPECT_EQ(CellFileBytes(image), 1088u);
}

TEST_F(CellFileTest, WriteThenReadForTheSameSizeRestoresPaletteAndCells) {
    struct Case {
        int width, height;
        std::size_t fileBytes;
    };
    // Only whole cells count, and the rest of a row or column is dropped: 47 x 33 gives 11 * 8 =
    // 88 cells, 10 x 6 gives 2 * 1. A 3 x 9 picture is narrower than one cell, so its file is the
    // palette alone.
    const Case cases[] = {
        {4, 4, 1028},
        {16, 16, 1088},
        {10, 6, 1032},
        {47, 33, 1024 + 4 * 88},
        {3, 9, 1024},
        {1920, 1080, 519'424},
        {2048, 1024, 1024 + 4 * 131'072},  // more cells than a new store holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        IndexedImage image = MakePicture(c.width, c.height);
        const std::size_t cells = CellGrid::ForImage(image).CellCount();
        CellStore written;
        // The store has to grow before it is filled, because FillDistinct reaches only the cells
        // the store already has. Otherwise the tail of the 2048 x 1024 case would have no distinct
        // bytes to compare.
        written.EnsureCapacity(cells);
        // The narrowed width differs in every case (1920 becomes 128, 2048 becomes 0). All cases
        // share one path, so data left from the case before would show as a wrong palette.
        FillDistinct(written, static_cast<std::uint8_t>(c.width));
        const std::string path = PathOf("round.qvx");
        WriteCellFile(path, image, written);
        ASSERT_EQ(fs::file_size(path), c.fileBytes);

        CellStore read;
        FillWith(read, 0xEE);
        ReadCellFile(path, image, read);
        // The reader has to enlarge the store itself for the largest case. Asserted, because
        // StoreRecord below indexes without a check.
        ASSERT_GE(read.Capacity(), cells);
        EXPECT_EQ(read.m_palette, written.m_palette);
        for (std::size_t n = 0; n < cells; ++n) {
            ASSERT_EQ(StoreRecord(read, n), StoreRecord(written, n)) << "cell " << n;
        }
        // Cells past the grid are none of the file's business.
        if (cells < read.Capacity()) {
            EXPECT_EQ(StoreRecord(read, cells), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
        }
    }
}

TEST_F(CellFileTest, FileReadForAnotherShapeKeepsTheRecordOrder) {
    CellStore written;
    FillDistinct(written, 9);
    const std::string path = PathOf("shape.qvx");
    WriteCellFile(path, MakePicture(16, 16), written);

    // 32 x 8 has the same 16 cells, now 8 per row in 2 rows.
    IndexedImage wide = MakePicture(32, 8);
    // The file carries no width or height, so the reader cannot notice the other shape. Records
    // are placed by running number, and only the meaning of that number as column and row changes.
    CellStore read;
    ReadCellFile(path, wide, read);
    const CellGrid grid = CellGrid::ForImage(wide);
    ASSERT_EQ(grid.cellsWide, 8);
    ASSERT_EQ(grid.cellsHigh, 2);
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 8; ++cx) {
            std::size_t n = grid.CellIndex(cx, cy);
            EXPECT_EQ(StoreRecord(read, n), StoreRecord(written, n)) << cx << "," << cy;
        }
    }
    // The first cell of the 16 x 16 picture's second row is the fifth cell of the first row now.
    EXPECT_EQ(StoreRecord(read, grid.CellIndex(4, 0)), StoreRecord(written, CellGrid::ForSize(16, 16).CellIndex(0, 1)));
}

TEST_F(CellFileTest, ShortFileFillsWhatItReachesAndKeepsTheRest) {
    IndexedImage image = MakePicture(16, 16);
    CellStore source;
    FillDistinct(source, 3);
    const std::string full = PathOf("full.qvx");
    WriteCellFile(full, image, source);
    const Bytes complete = ReadBytes(full);
    ASSERT_EQ(complete.size(), 1088u);

    // Lengths that stop inside the palette, at its end, inside a colour pair, between pair and
    // mask, inside a mask, and one byte short of complete.
    for (std::size_t length : {0u, 1u, 500u, 1023u, 1024u, 1025u, 1026u, 1027u, 1028u, 1030u, 1087u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::string path = PathOf("short.qvx");
        // The same path is written anew for each length, always with a prefix of the one complete
        // file, so an expected byte can be looked up at its own offset.
        WriteBytes(path, Bytes(complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(length)));

        CellStore read;
        FillWith(read, 0xEE);
        ReadCellFile(path, image, read);

        // Compare in file order: a byte the file reaches comes from it, every other is kept.
        Bytes seen = PaletteBytes(read);
        // The 1,024 palette bytes followed by 16 records rebuild the 1,088 bytes of a full file
        // from the store, so one index serves both sides of the comparison.
        for (std::size_t n = 0; n < 16; ++n) {
            Bytes record = StoreRecord(read, n);
            seen.insert(seen.end(), record.begin(), record.end());
        }
        for (std::size_t at = 0; at < seen.size(); ++at) {
            // The cut is exact to the byte, even within a record. With length 1026, the colour
            // pair of cell 0 comes from the file while its mask keeps 0xEE. Length 0 leaves the
            // whole store as it was, and a short file raises no exception.
            ASSERT_EQ(seen[at], at < length ? complete[at] : 0xEE) << "file offset " << at;
        }
    }
}

TEST_F(CellFileTest, LongFileIsReadOnlyAsFarAsTheGridNeeds) {
    IndexedImage image = MakePicture(8, 4);  // two cells
    CellStore source;
    FillDistinct(source, 5);
    const std::string path = PathOf("long.qvx");
    // Written for 16 x 16, so 14 records more than the reader wants.
    WriteCellFile(path, MakePicture(16, 16), source);

    CellStore read;
    FillWith(read, 0xEE);
    ReadCellFile(path, image, read);
    EXPECT_EQ(read.m_palette, source.m_palette);
    EXPECT_EQ(StoreRecord(read, 0), StoreRecord(source, 0));
    EXPECT_EQ(StoreRecord(read, 1), StoreRecord(source, 1));
    // The file does hold a third record, so the background value here proves that the reader
    // stopped at the grid and not at the end of the data.
    EXPECT_EQ(StoreRecord(read, 2), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(CellFileTest, ReaderTakesNoMoreBytesThanTheGridNeeds) {
    // Feed the file through a pipe and count what the reader accepted: a reader that went on to
    // the end of the data would swallow all of it; a bounded one closes the pipe early and the
    // feeder's further writes fail.
    CellStore source;
    FillDistinct(source, 11);
    const std::string written = PathOf("complete.qvx");
    WriteCellFile(written, MakePicture(4, 4), source);
    Bytes stream = ReadBytes(written);
    ASSERT_EQ(stream.size(), 1028u);
    // 8 MiB is far more than the allowance in the last check, so a reader that drains the stream
    // cannot pass for one that stops.
    constexpr std::size_t kExtra = 8 << 20;
    stream.resize(stream.size() + kExtra, 0x77);

    const std::string fifo = PathOf("stream.qvx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Once the reader closes its end, a write raises SIGPIPE, whose default action would end the
    // whole test program. Ignored, the write returns -1 and the feeder leaves its loop.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    std::size_t accepted = 0;
    // The feeder needs a thread of its own: opening a FIFO for writing blocks until somebody opens
    // it for reading, and ReadCellFile does that on the main thread.
    std::thread feeder([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        while (accepted < stream.size()) {
            ssize_t n = ::write(fd, stream.data() + accepted, std::min<std::size_t>(4096, stream.size() - accepted));
            if (n <= 0)
                break;
            // Only the feeder touches this counter while it runs. The main thread looks at it
            // after the join, so it needs no atomic type.
            accepted += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    CellStore read;
    ReadCellFile(fifo, MakePicture(4, 4), read);
    // The join comes before the signal handling is restored, as a late write by the feeder could
    // otherwise still meet the default action.
    feeder.join();
    ::signal(SIGPIPE, previous);

    EXPECT_EQ(read.m_palette, source.m_palette);
    EXPECT_EQ(StoreRecord(read, 0), StoreRecord(source, 0));
    // At most what the reader took plus what the pipe buffered when it let go.
    EXPECT_LT(accepted, 1028u + (1u << 20));
}

TEST_F(CellFileTest, NoPictureMeansPaletteOnly) {
    // Without Create the picture has no size and so no cells.
    IndexedImage empty;
    CellStore store;
    FillDistinct(store, 2);
    const std::string path = PathOf("empty.qvx");
    WriteCellFile(path, empty, store);
    EXPECT_EQ(ReadBytes(path), PaletteBytes(store));

    // Reading with no picture takes the palette and touches no cell.
    CellStore read;
    FillWith(read, 0xEE);
    const std::size_t capacity = read.Capacity();
    // The 64 additional bytes would make 16 records. They are there to show that the missing
    // picture, not the end of the file, keeps the reader from taking cells.
    Bytes withCells = PaletteBytes(store);
    withCells.insert(withCells.end(), 64, 0x11);
    WriteBytes(path, withCells);
    ReadCellFile(path, empty, read);
    EXPECT_EQ(read.m_palette, store.m_palette);
    EXPECT_EQ(StoreRecord(read, 0), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(read.Capacity(), capacity);
}

TEST_F(CellFileTest, StoreSmallerThanTheGridWritesZerosForTheMissingCells) {
    IndexedImage image = MakePicture(2048, 1024);
    const std::size_t cells = CellGrid::ForImage(image).CellCount();
    CellStore store;
    // The test means something only while a new store is smaller than this grid of 512 * 256 =
    // 131,072 cells.
    ASSERT_LT(store.Capacity(), cells);
    FillWith(store, 0x33);
    const std::string path = PathOf("big.qvx");
    WriteCellFile(path, image, store);

    Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), 1024 + 4 * cells);
    // The boundary is checked on both sides: the last cell the store has comes from the store, the
    // next one is zero, and so is the last of the file.
    EXPECT_EQ(FileRecord(file, store.Capacity() - 1), (Bytes{0x33, 0x33, 0x33, 0x33}));
    EXPECT_EQ(FileRecord(file, store.Capacity()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(FileRecord(file, cells - 1), (Bytes{0, 0, 0, 0}));
    // Writing must not enlarge the store to fit the picture, so it keeps the capacity a new store
    // has.
    EXPECT_EQ(store.Capacity(), kMaxCells);
}

TEST_F(CellFileTest, FileWritesOnlyWhenClosed) {
    const std::string path = PathOf("direct.qvx");
    {
        // The inner scope makes the destructor run without a Close. Write only gathers data, and
        // Close is the step that creates the file.
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        f.Write("abc", 3);
    }
    EXPECT_FALSE(fs::exists(path)) << "a file dropped without Close must write nothing";

    CFile f(path, CFile::modeCreate | CFile::modeWrite);
    f.Write("abc", 3);
    f.Write("de", 2);
    f.Close();
    EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b', 'c', 'd', 'e'}));

    // The third argument caps how much of the five-byte file can be read: after 3 bytes only 1 of
    // the 4 is left, then none.
    CFile in(path, CFile::modeRead, 4);
    // The zeroed buffer ends the text for the string comparison, since Read adds no terminator in
    // the four bytes it delivers.
    char buffer[8] = {};
    EXPECT_EQ(in.Read(buffer, 3), 3u);
    EXPECT_EQ(in.Read(buffer + 3, 3), 1u) << "reading stops at the limit it was opened with";
    EXPECT_EQ(in.Read(buffer, 3), 0u);
    EXPECT_STREQ(buffer, "abcd");
}

// What a failed call reported, gathered in a child process so that the child can lower its
// file size limit or give up its privileges without touching the test runner.
struct ChildReport {
    bool threw = false;
    FileErrorCause cause = FileErrorCause::None;
    std::string message;
    bool storeUntouched = false;
};

// Selects what the child changes about itself before the call. Unprivileged changes nothing when
// the tests already run as an ordinary user; as root, the child gives up its groups first and its
// user id last, because the earlier steps need root.
enum class ChildSetup { None, FileSizeLimit, Unprivileged };

// Runs the call in a forked child on a freshly filled store and returns what happened there. The
// child inherits the captured variables as copies, so nothing it changes in memory reaches the
// parent, and only the text sent through the pipe comes back. Files it touches are the real ones.
ChildReport RunInChild(ChildSetup setup, const std::function<void(CellStore&)>& call) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Writing past the file size limit sends SIGXFSZ, which ends a process by default. With
        // the signal ignored, the write fails with an error that the code under test can turn into
        // an exception.
        if (setup == ChildSetup::FileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            // 1,100 bytes let the palette through and stop the file within its records.
            rlimit limit{1100, 1100};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        } else if (setup == ChildSetup::Unprivileged && ::geteuid() == 0) {
            // Root passes every permission check, so become nobody.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(4);
        }
        CellStore store;
        FillDistinct(store, 7);
        CellStore pristine = store;
        // The report is one digit for the untouched store, then "none" or the cause as a number, a
        // newline and the message. An untouched store and a cause numbered 5 would start with
        // "15".
        std::string report = "none\n";
        try {
            call(store);
        } catch (const CFileException& error) {
            report = std::to_string(static_cast<int>(error.GetCause())) + "\n" + error.GetErrorMessage();
        }
        bool untouched = store.m_palette == pristine.m_palette && store.m_masks == pristine.m_masks &&
                         store.m_colorPairs == pristine.m_colorPairs;
        report = (untouched ? "1" : "0") + report;
        // The child leaves through _exit right after this, so no destructor of the test runs twice
        // and output buffered by the runner is not flushed a second time.
        ssize_t ignored = ::write(pipeFds[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    // The loop ends when every write end is closed, which is why the parent closed its own copy
    // first. Reading before waiting also keeps the child from blocking on a full pipe.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Statuses 3 and 4 mean that the child could not set up its limit or its user, so they must
    // not pass as a result of the call.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    ChildReport report;
    if (text.size() < 2) {
        ADD_FAILURE() << "child reported nothing";
        return report;
    }
    report.storeUntouched = text[0] == '1';
    auto newline = text.find('\n');
    // The part between the first digit and the newline is either the word "none" or the cause; the
    // message is all that follows.
    if (text.substr(1, newline - 1) != "none") {
        report.threw = true;
        report.cause = static_cast<FileErrorCause>(std::stoi(text.substr(1, newline - 1)));
        report.message = text.substr(newline + 1);
    }
    return report;
}

TEST_F(CellFileTest, FailuresRaiseTheCauseAndLeaveEarlierFilesAlone) {
    // 700 bytes is no valid length for cell data and the content is uniform, so a partial
    // overwrite of an earlier file cannot go unnoticed.
    const Bytes earlier(700, 0x42);
    fs::create_directory(m_folder / "sub");
    fs::create_directory(m_folder / "locked");
    WriteBytes(m_folder / "earlier.qvx", earlier);
    WriteBytes(m_folder / "locked" / "earlier.qvx", earlier);
    WriteBytes(m_folder / "secret.qvx", earlier);
    // Run as root, the child turns into another user, and the scratch folder's owner-only mode set
    // below refuses it. Run as an ordinary user, the child still owns everything, so the modes set
    // here have to take away its own rights.
    if (::geteuid() != 0) {
        // Without root the folder's and the file's own modes do the refusing.
        fs::permissions(m_folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(m_folder / "secret.qvx", fs::perms::none);
    }
    // Nobody must be able to reach the folder for the unprivileged rows to mean anything.
    fs::permissions(m_folder, fs::perms::owner_all);

    struct Case {
        const char* name;
        bool writing;
        std::string path;
        ChildSetup setup;
        FileErrorCause cause;
        std::string messageTemplate;
    };
    const Case cases[] = {
        {"missing file", false, PathOf("missing.qvx"), ChildSetup::None, FileErrorCause::NotFound, "%1 was not found."},
        {"read a folder", false, PathOf("sub"), ChildSetup::None, FileErrorCause::IsFolder,
         "%1 is a folder, not a file."},
        {"read no permission", false, PathOf("secret.qvx"), ChildSetup::Unprivileged, FileErrorCause::AccessDenied,
         "Access to %1 was denied."},
        {"write a folder", true, PathOf("sub"), ChildSetup::None, FileErrorCause::IsFolder,
         "%1 is a folder, not a file."},
        {"write in a missing folder", true, PathOf("nowhere/data.qvx"), ChildSetup::None, FileErrorCause::BadPath,
         "%1 is not a valid file name, or its folder does not exist."},
        {"write empty name", true, "", ChildSetup::None, FileErrorCause::BadPath,
         "%1 is not a valid file name, or its folder does not exist."},
        {"write no permission", true, PathOf("locked/earlier.qvx"), ChildSetup::Unprivileged,
         FileErrorCause::AccessDenied, "Access to %1 was denied."},
        {"disk full", true, PathOf("earlier.qvx"), ChildSetup::FileSizeLimit, FileErrorCause::DiskFull,
         "Disk full while accessing %1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both listings are taken anew for each case and compared after it, so a leftover file is
        // charged to the case that made it.
        const auto before = FolderEntries(m_folder);
        const auto lockedBefore = FolderEntries(m_folder / "locked");
        // 64 x 64 needs 2,048 bytes, more than the lowered file size limit allows.
        IndexedImage image = MakePicture(64, 64);
        ChildReport report = RunInChild(c.setup, [&](CellStore& store) {
            if (c.writing) {
                WriteCellFile(c.path, image, store);
            } else {
                ReadCellFile(c.path, image, store);
            }
        });
        ASSERT_TRUE(report.threw);
        EXPECT_EQ(report.cause, c.cause);
        std::string expected = c.messageTemplate;
        // The template's marker is two characters long and gives way to the whole path. For the
        // empty name the expected message therefore starts with a blank.
        expected.replace(expected.find("%1"), 2, c.path);
        EXPECT_EQ(report.message, expected);
        EXPECT_TRUE(report.storeUntouched);

        EXPECT_EQ(FolderEntries(m_folder), before) << "no temporary file may remain";
        EXPECT_EQ(FolderEntries(m_folder / "locked"), lockedBefore);
        EXPECT_EQ(ReadBytes(m_folder / "earlier.qvx"), earlier);
        EXPECT_EQ(ReadBytes(m_folder / "locked" / "earlier.qvx"), earlier);
        EXPECT_TRUE(fs::is_directory(m_folder / "sub"));
    }

    // The same write without the limit succeeds, so the disk-full row failed for its limit.
    WriteCellFile(PathOf("earlier.qvx"), MakePicture(64, 64), CellStore());
    // 1,024 bytes of palette and 256 cells of 4 bytes; the 700-byte file has been replaced as a
    // whole.
    EXPECT_EQ(fs::file_size(m_folder / "earlier.qvx"), 2048u);
}

// Each cause has its own sentence, and the path goes in where the marker stands.
TEST(CFileException, MessagesNameTheFile) {
    const char* path = "/data/pictures/cells.qvx";
    EXPECT_EQ(CFileException(FileErrorCause::NotFound, path).GetErrorMessage(),
              "/data/pictures/cells.qvx was not found.");
    EXPECT_EQ(CFileException(FileErrorCause::AccessDenied, path).GetErrorMessage(),
              "Access to /data/pictures/cells.qvx was denied.");
    EXPECT_EQ(CFileException(FileErrorCause::DiskFull, path).GetErrorMessage(),
              "Disk full while accessing /data/pictures/cells.qvx.");
    CFileException generic(FileErrorCause::IoError, path);
    EXPECT_EQ(generic.GetFileName(), path);
    EXPECT_STREQ(generic.what(), "A read or write error occurred on /data/pictures/cells.qvx.");
    // A file longer than the reader takes and a machine short of memory are told apart.
    EXPECT_EQ(CFileException(FileErrorCause::TooLarge, path).GetErrorMessage(),
              "/data/pictures/cells.qvx is too large to be read.");
    EXPECT_EQ(CFileException(FileErrorCause::OutOfMemory, path).GetErrorMessage(),
              "Out of memory while accessing /data/pictures/cells.qvx.");
    // A path holding the marker itself is taken literally.
    EXPECT_EQ(CFileException(FileErrorCause::NotFound, "%1.qvx").GetErrorMessage(), "%1.qvx was not found.");
}

TEST(CellFileMismatch, NamesBothCountsAndWhatIsLeftOver) {
    // The expected texts also fix the grammar: one cell is singular, counts have thousands
    // separators while picture sizes have none, and the article follows the spoken width. So it is
    // "an 8x8" and "an 11000x4", but "a 180x4" and "a 1800x4".
    struct Case {
        const char* what;
        int width, height;
        std::uint64_t length;
        const char* expected;  // nullptr: the length is right
    };
    const std::uint64_t fullHd = 1024 + 4 * 129'600;
    // A length splits into the palette, whole records and leftover bytes: 1024 + 4 * 496 + 2 reads
    // as 496 cells and 2 bytes. In the two limit rows the count is only a lower bound. Adding
    // 4,000,003 bytes raises it by 1,000,001, so the limit itself lies one to three bytes past a
    // whole record.
    const Case cases[] = {
        {"complete", 1920, 1080, fullHd, nullptr},
        {"complete for no picture", 0, 0, 1024, nullptr},
        {"short", 1920, 1080, 1024 + 4 * 14'400, "x.qvx holds 14,400 cells; a 1920x1080 picture has 129,600"},
        {"long", 16, 16, 1024 + 4 * 496, "x.qvx holds 496 cells; a 16x16 picture has 16"},
        {"one record too many", 4, 4, 1024 + 8, "x.qvx holds 2 cells; a 4x4 picture has 1"},
        {"one cell where the grid has two", 8, 4, 1024 + 4, "x.qvx holds 1 cell; an 8x4 picture has 2"},
        {"the palette alone", 8, 8, 1024, "x.qvx holds 0 cells; an 8x8 picture has 4"},
        {"a last record cut short", 124, 64, 1024 + 4 * 496 + 2,
         "x.qvx holds 496 cells and 2 bytes; a 124x64 picture has 496"},
        {"one byte past the last record", 16, 16, 1024 + 4 * 16 + 1,
         "x.qvx holds 16 cells and 1 byte; a 16x16 picture has 16"},
        {"less than the palette", 16, 16, 14,
         "x.qvx holds 14 bytes, less than its palette of 1,024; a 16x16 picture "
         "has 16 cells"},
        {"one byte", 16, 16, 1, "x.qvx holds 1 byte, less than its palette of 1,024; a 16x16 picture has 16 cells"},
        {"empty", 8, 8, 0, "x.qvx holds 0 bytes, less than its palette of 1,024; an 8x8 picture has 4 cells"},
        {"width not whole cells", 11, 4, 1024 + 4 * 496, "x.qvx holds 496 cells; an 11x4 picture has 2"},
        {"eighteen hundred", 1800, 4, 1024, "x.qvx holds 0 cells; a 1800x4 picture has 450"},
        {"eleven thousand", 11'000, 4, 1024, "x.qvx holds 0 cells; an 11000x4 picture has 2,750"},
        {"one hundred and eighty", 180, 4, 1024, "x.qvx holds 0 cells; a 180x4 picture has 45"},
        {"at the limit", 16, 16, kCellFileLengthLimit,
         "x.qvx holds more than 16,777,216 cells; a 16x16 picture has 16"},
        {"far past the limit", 16, 16, kCellFileLengthLimit + 4'000'003,
         "x.qvx holds more than 17,777,217 cells; a 16x16 picture has 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexedImage image;
        // A width of 0 stands for no picture, so the image is left without a Create.
        if (c.width > 0) {
            ASSERT_TRUE(image.Create(c.width, c.height, 8));
        }
        const std::optional<std::string> described = DescribeCellFileMismatch("x.qvx", c.length, image);
        if (c.expected == nullptr) {
            // The text is dereferenced only when the expectation fails, and in that case there is
            // one.
            EXPECT_FALSE(described.has_value()) << *described;
        } else {
            EXPECT_EQ(described.value_or("(nothing)"), c.expected);
        }
    }
}

TEST_F(CellFileTest, PictureFilesAreToldFromCellData) {
    using test::Bytes;
    IndexedImage eightBit = MakePicture(8, 8);
    ASSERT_EQ(eightBit.Save(PathOf("picture.bmp"), ImageFormatBMP), SaveStatus::Ok);
    ASSERT_EQ(eightBit.Save(PathOf("picture.png"), ImageFormat::Png), SaveStatus::Ok);
    const Bytes grey(8 * 8, 0x80);
    WriteBytes(m_folder / "photo.jpg", test::WriteJpeg(8, 8, 1, grey, 90));
    WriteBytes(m_folder / "anim.gif", test::WriteGif(8, 8, {RgbQuad{0, 0, 0, 0}, RgbQuad{255, 255, 255, 0}}, 0,
                                                     {test::GifImage{0, 0, 8, 8, false, {}, Bytes(64, 1)}}));
    WriteBytes(m_folder / "scan.tif", test::WriteTiff(test::TiffKind::Grey, 8, 8, 8, grey, {}, 1));

    // Cell data whose palette starts with the two letters of a BMP's signature (blue 0x42,
    // green 0x4D): a colour any picture may have first.
    CellStore store;
    FillDistinct(store, 0);
    store.m_palette[0] = RgbQuad{'B', 'M', 0x10, 0};
    WriteCellFile(PathOf("bm.qvx"), MakePicture(16, 16), store);
    Bytes cut = ReadBytes(m_folder / "picture.bmp");
    // A BMP has 14 bytes of file header and at least 40 of the usual information header, so 40
    // bytes keep the signature and end inside the second header.
    cut.resize(40);
    WriteBytes(m_folder / "cut.bmp", cut);
    WriteCellFile(PathOf("plain.qvx"), MakePicture(16, 16), CellStore());
    fs::create_directory(m_folder / "folder.png");
    ASSERT_EQ(::mkfifo(PathOf("pipe.png").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::optional<ImageFormat> expected;
    };
    const Case cases[] = {
        {"picture.bmp", ImageFormat::Bmp}, {"picture.png", ImageFormat::Png}, {"photo.jpg", ImageFormat::Jpeg},
        {"anim.gif", ImageFormat::Gif},    {"scan.tif", ImageFormat::Tiff},   {"bm.qvx", std::nullopt},
        {"cut.bmp", std::nullopt},  // starts as a BMP, but is no picture
        {"plain.qvx", std::nullopt},       {"absent.jpg", std::nullopt},      {"folder.png", std::nullopt},
        {"pipe.png", std::nullopt},  // never opened, so nothing waits for a writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ImageFormat> format = PictureFormatOfFile(PathOf(c.name));
        // Presence is compared first, and the names only if both sides have a format, so a wrong
        // nullopt is reported without being dereferenced.
        EXPECT_EQ(format.has_value(), c.expected.has_value());
        if (format && c.expected) {
            EXPECT_EQ(ImageFormatName(*format), std::string(ImageFormatName(*c.expected)));
        }
    }
}

}  // namespace
}  // namespace qvx
