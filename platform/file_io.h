#pragma once

// Whole-file reads and safe whole-file writes: a write goes to a temporary file in
// the target's folder and replaces the target only once every byte is on disk, so a
// failed write never destroys the previous file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

struct IoResult {
    bool ok = true;
    std::string error;  // the system's error text when !ok
    int code = 0;       // errno when !ok
    explicit operator bool() const { return ok; }
};

IoResult ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

IoResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
IoResult WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Streams a large file: the writer is called with a sink that appends bytes; the
// file replaces the target only when the writer returns true and everything was
// written.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();  // discards the temporary file unless Commit succeeded
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    IoResult Open();
    IoResult Write(std::string_view bytes);
    IoResult Commit();

private:
    IoResult Flush();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    std::string m_buffer;
    IoResult m_state;
};

}  // namespace orvella
