#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/file_io.h"

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("orvella-io-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::size_t FilesIn(const fs::path& d) const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
    fs::path dir;
};

TEST_F(FileIo, WriteReplacesTheFileAndReadsBack)
{
    const fs::path file = dir / "a.net";
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("old")));
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("new bytes")));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(orvella::ReadWholeFile(file, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new bytes");
    EXPECT_EQ(FilesIn(dir), 1u);  // no temporary file left behind
}

TEST_F(FileIo, FailedWriteKeepsWhatWasThereAndLeavesNoTemporary)
{
    // The target is a directory with something in it: the final rename must fail.
    const fs::path target = dir / "taken";
    fs::create_directories(target / "inside");
    const orvella::IoResult r = orvella::WriteFileAtomically(target, std::string_view("data"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST_F(FileIo, MissingFolderAndMissingFileReportTheSystemError)
{
    EXPECT_FALSE(orvella::WriteFileAtomically(dir / "no" / "such" / "x.net", std::string_view("x")).ok);
    std::vector<uint8_t> bytes;
    const orvella::IoResult r = orvella::ReadWholeFile(dir / "absent.net", bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No such file or directory");
    EXPECT_FALSE(orvella::ReadWholeFile(dir, bytes).ok);  // a directory is no file
}

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A listening local socket at path; accepts one connection and keeps what it sends.
class SocketSink {
public:
    explicit SocketSink(const fs::path& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            char buf[256];
            for (ssize_t n; c >= 0 && (n = ::read(c, buf, sizeof buf)) > 0;)
                m_got.append(buf, static_cast<std::size_t>(n));
            if (c >= 0)
                ::close(c);
        });
    }
    ~SocketSink() { Finish(); }
    std::string Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_got;
    }

private:
    int m_fd = -1;
    std::thread m_thread;
    std::string m_got;
};

}  // namespace

// Only regular files are read; a FIFO would block and a device never end, so both
// are refused before a byte is read.
TEST_F(FileIo, ReadsOnlyRegularFiles)
{
    const fs::path fifo = dir / "fifo.net";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sock = dir / "sock.net";
    SocketSink sink(sock);
    fs::create_symlink("/dev/zero", dir / "zero.net");
    struct Case {
        fs::path path;
        std::string error;
    } const cases[] = {
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {dir / "zero.net", "not a regular file (a character device)"},
        {sock, "not a regular file (a socket)"},
        {dir, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes;
        const orvella::IoResult r = orvella::ReadWholeFile(c.path, bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(orvella::CheckReadable(c.path).ok);
    }
    // Wake the sink's accept.
    const int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
    ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(c);
}

// A write follows links to the file they name and never replaces a link, a device, a
// FIFO or a socket with a regular file; the old file's other hard links keep their
// contents (a save replaces the file).
TEST_F(FileIo, WritesThroughLinksAndIntoStreams)
{
    const fs::path file = dir / "a.net";
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("old")));
    fs::create_hard_link(file, dir / "hard.net");
    fs::create_symlink("a.net", dir / "link.net");
    fs::create_symlink("link.net", dir / "link2.net");
    ASSERT_TRUE(orvella::WriteFileAtomically(dir / "link2.net", std::string_view("new")));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.net"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.net"));
    EXPECT_EQ(Slurp(file), "new");
    EXPECT_EQ(Slurp(dir / "hard.net"), "old");

    // Dangling links and loops are refused and stay as they were.
    fs::create_symlink("missing.net", dir / "dangling.net");
    fs::create_symlink("loop-b.net", dir / "loop-a.net");
    fs::create_symlink("loop-a.net", dir / "loop-b.net");
    const orvella::IoResult dangling = orvella::WriteFileAtomically(dir / "dangling.net", std::string_view("x"));
    EXPECT_EQ(dangling.error, "a symbolic link to a file that does not exist");
    EXPECT_EQ(orvella::WriteFileAtomically(dir / "loop-a.net", std::string_view("x")).code, ELOOP);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.net"));
    EXPECT_FALSE(fs::exists(dir / "missing.net"));

    // A FIFO and a socket take the bytes as they come.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string fromFifo;
    std::thread reader([&] { fromFifo = Slurp(fifo); });
    EXPECT_TRUE(orvella::WriteFileAtomically(fifo, std::string_view("through the fifo")));
    reader.join();
    EXPECT_EQ(fromFifo, "through the fifo");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    const fs::path sock = dir / "sock";
    SocketSink sink(sock);
    EXPECT_TRUE(orvella::WriteFileAtomically(sock, std::string_view("to the socket")));
    EXPECT_EQ(sink.Finish(), "to the socket");
    EXPECT_EQ(fs::status(sock).type(), fs::file_type::socket);

    // The device behind a link: written into, the link kept.
    fs::create_symlink("/dev/null", dir / "null-link");
    const fs::file_type before = fs::symlink_status("/dev/null").type();
    EXPECT_TRUE(orvella::WriteFileAtomically(dir / "null-link", std::string_view("gone")));
    EXPECT_TRUE(fs::is_symlink(dir / "null-link"));
    EXPECT_EQ(fs::symlink_status("/dev/null").type(), before);
}

// As root: a device node of our own is written into, not replaced, and a file of
// another owner keeps its owner, group and mode.
TEST_F(FileIo, RootKeepsDevicesAndOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (mknod, chown)";
    const fs::path null = dir / "mynull";
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    fs::create_symlink(null, dir / "null-link");
    for (const fs::path& target : {null, dir / "null-link"})
        EXPECT_TRUE(orvella::WriteFileAtomically(target, std::string_view("into the device")));
    EXPECT_EQ(fs::symlink_status(null).type(), fs::file_type::character);
    EXPECT_TRUE(fs::is_symlink(dir / "null-link"));

    const fs::path block = dir / "myblock";
    ASSERT_EQ(::mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    EXPECT_FALSE(orvella::WriteFileAtomically(block, std::string_view("x")).ok);
    EXPECT_EQ(fs::symlink_status(block).type(), fs::file_type::block);

    const fs::path owned = dir / "owned.net";
    ASSERT_TRUE(orvella::WriteFileAtomically(owned, std::string_view("old")));
    ASSERT_EQ(::chown(owned.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 0640), 0);
    ASSERT_TRUE(orvella::WriteFileAtomically(owned, std::string_view("new")));
    struct stat st {};
    ASSERT_EQ(::stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Slurp(owned), "new");
}

// A writer killed in the middle leaves the old file whole and no temporary file: with
// unnamed temporaries even under SIGKILL, with named ones under SIGINT, SIGTERM and
// SIGHUP.
TEST_F(FileIo, KilledWriteLeavesNothingBehind)
{
    struct Case {
        bool unnamed;
        int signal;
    } const cases[] = {
        {true, SIGKILL}, {true, SIGTERM}, {false, SIGTERM}, {false, SIGINT}, {false, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.unnamed ? "unnamed, " : "named, ") + strsignal(c.signal));
        const fs::path target = dir / "kept.net";
        ASSERT_TRUE(orvella::WriteFileAtomically(target, std::string_view("old")));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            orvella::AtomicFileWriter::UseUnnamedTemporaries(c.unnamed);
            orvella::AtomicFileWriter writer(target);
            if (!writer.Open() || !writer.Write(std::string(4 << 20, 'x')))
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
        EXPECT_EQ(Slurp(target), "old");
        EXPECT_EQ(FilesIn(dir), 1u);
        fs::remove(target);
    }
}

TEST_F(FileIo, SameFileSeesThroughLinks)
{
    const fs::path file = dir / "a.net";
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("x")));
    fs::create_symlink(file, dir / "link.net");
    fs::create_hard_link(file, dir / "hard.net");
    EXPECT_TRUE(orvella::SameFile(file, dir / "link.net"));
    EXPECT_TRUE(orvella::SameFile(dir / "hard.net", dir / ".." / dir.filename() / "a.net"));
    EXPECT_FALSE(orvella::SameFile(file, dir / "other.net"));
}

// The streaming writer puts the pieces in order; Cancel and any failure inside it
// (out of memory in the producer included) end with an error, keep the old file and
// leave no thread or temporary behind.
TEST_F(FileIo, StreamedWritesArriveWholeOrNotAtAll)
{
    const fs::path target = dir / "tree.txt";
    std::string expected;
    auto produce = [&](int pieces, int throwAt) {
        return [&expected, pieces, throwAt](const orvella::PieceSink& sink) {
            expected.clear();
            for (int i = 0; i < pieces; ++i) {
                if (i == throwAt)
                    throw std::bad_alloc();
                std::string piece(1000 + i % 977, char('a' + i % 26));
                piece += std::to_string(i) + '\n';
                expected += piece;
                if (!sink(piece))
                    return false;
            }
            return true;
        };
    };
    ASSERT_TRUE(orvella::WriteStreamed(target, produce(1500, -1)));
    EXPECT_EQ(Slurp(target), expected);
    const std::string whole = expected;

    int asked = 0;
    const orvella::IoResult cancelled =
        orvella::WriteStreamed(target, produce(1500, -1), [&] { return ++asked > 100; });
    EXPECT_EQ(cancelled.code, ECANCELED);
    const orvella::IoResult thrown = orvella::WriteStreamed(target, produce(1500, 700));
    EXPECT_EQ(thrown.code, ENOMEM);
    EXPECT_FALSE(orvella::WriteStreamed(dir / "no" / "such.txt", produce(10, -1)).ok);
    EXPECT_EQ(Slurp(target), whole);
    EXPECT_EQ(FilesIn(dir), 1u);

    // Into a FIFO as it is made.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = Slurp(fifo); });
    EXPECT_TRUE(orvella::WriteStreamed(fifo, produce(500, -1)));
    reader.join();
    EXPECT_EQ(got, expected);
}

// Buffers handed over with Take are written as they are and come back empty; the
// writer gives the producer the memory of pieces it has written, so a long stream
// goes round a few buffers instead of allocating one per piece. Small pieces between
// large ones (gathered before they are written) and copied pieces keep their order,
// and a full device ends the stream with its error, the producer told to stop.
TEST_F(FileIo, StreamedBuffersGoRoundWithoutCopies)
{
    const fs::path target = dir / "tree.txt";
    std::string expected;
    std::set<const char*> buffers;
    bool told = false;
    auto produce = [&](const orvella::PieceSink& sink) {
        expected.clear();
        orvella::ByteBuffer buffer;
        for (int i = 0; i < 400; ++i) {
            std::string piece(i % 3 == 0 ? 100000 + i * 37 : 10 + i, char('a' + i % 26));
            piece += std::to_string(i) + '\n';
            expected += piece;
            if (i % 7 == 6) {
                if (!sink(piece))
                    return told = false;
                continue;
            }
            buffer.Append(piece);
            if (i >= 200)  // once every buffer has grown to the largest piece
                buffers.insert(buffer.View().data());
            if (!sink.Take(buffer))
                return told = false;
            EXPECT_TRUE(buffer.Empty());
        }
        return true;
    };
    ASSERT_TRUE(orvella::WriteStreamed(target, produce));
    EXPECT_EQ(Slurp(target), expected);
    EXPECT_LE(buffers.size(), 16u);
    EXPECT_EQ(FilesIn(dir), 1u);

    const orvella::IoResult full = orvella::WriteStreamed("/dev/full", produce);
    EXPECT_EQ(full.code, ENOSPC);
    EXPECT_FALSE(told);
}
