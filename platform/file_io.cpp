#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {
namespace {

IoResult Failure(int err) { return {false, std::strerror(err), err}; }

}  // namespace

IoResult ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Failure(err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Failure(EISDIR);
    }
    try {
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(st.st_size));
        uint8_t chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int err = errno;
                ::close(fd);
                return Failure(err);
            }
            if (n == 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        bytes.clear();
        bytes.shrink_to_fit();
        return Failure(ENOMEM);
    }
    ::close(fd);
    return {};
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : m_target(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

IoResult AtomicFileWriter::Open()
{
    std::error_code ec;
    // Write through a symbolic link to the file it names, as an in-place write would.
    std::filesystem::path target = m_target;
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    m_target = target;
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = ::mkstemp(name.data());
    if (m_fd < 0)
        return m_state = Failure(errno);
    m_temp = name.data();
    struct stat st {};
    mode_t mode = 0666;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(m_fd, mode);
    return m_state = {};
}

IoResult AtomicFileWriter::Flush()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return m_state = Failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Start writing back each finished 32 MB of a long file, so that the fsync of
    // Commit finds little left to do.
    constexpr off_t kStretch = off_t{32} << 20;
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    if (end > 0 && (end - static_cast<off_t>(done)) / kStretch != end / kStretch)
        ::sync_file_range(m_fd, (end / kStretch - 1) * kStretch, kStretch, SYNC_FILE_RANGE_WRITE);
#endif
    m_buffer.clear();
    return {};
}

IoResult AtomicFileWriter::Write(std::string_view bytes)
{
    if (!m_state.ok)
        return m_state;
    if (m_fd < 0)
        return m_state = Failure(EBADF);
    m_buffer.append(bytes);
    if (m_buffer.size() >= (1u << 20))
        return Flush();
    return {};
}

IoResult AtomicFileWriter::Commit()
{
    if (!m_state.ok)
        return m_state;
    if (m_fd < 0)
        return m_state = Failure(EBADF);
    if (IoResult r = Flush(); !r)
        return r;
    if (::fsync(m_fd) != 0)
        return m_state = Failure(errno);
    if (::close(m_fd) != 0) {
        m_fd = -1;
        ::unlink(m_temp.c_str());
        return m_state = Failure(errno);
    }
    m_fd = -1;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        int err = errno;
        ::unlink(m_temp.c_str());
        return m_state = Failure(err);
    }
    return {};
}

IoResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    AtomicFileWriter writer(path);
    if (IoResult r = writer.Open(); !r)
        return r;
    if (IoResult r = writer.Write(bytes); !r)
        return r;
    return writer.Commit();
}

IoResult WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orvella
