#include "cli/cli_util.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "model/net_doc.h"
#include "model/pnml.h"
#include "platform/file_io.h"

namespace cli {

void Error(std::string_view message)
{
    std::cerr << "orvella-cli: " << message << '\n';
}

int UsageError(std::string_view command, std::string_view message)
{
    Error(message);
    std::cerr << "Try 'orvella-cli " << command << (command.empty() ? "" : " ") << "--help'.\n";
    return kUsage;
}

bool IsPnml(std::string_view path)
{
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.')
        return false;
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext == "pnml";
}

namespace {

bool LoadPnml(const std::string& path, COrvellaDoc& doc, std::vector<std::string>& dropped)
{
    std::vector<uint8_t> bytes;
    if (orvella::IoResult r = orvella::ReadWholeFile(path, bytes); !r) {
        Error(path + ": " + r.error);
        return false;
    }
    PnmlImportResult result;
    try {
        result = ImportPnml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!result.error)
            doc.Load(result.net);
    } catch (const std::bad_alloc&) {
        Error(path + ": not enough memory to open the file");
        return false;
    }
    if (result.error) {
        Error(path + ":" + std::to_string(result.error->line) + ":" + std::to_string(result.error->column) +
              ": not a readable PNML file: " + result.error->reason);
        return false;
    }
    doc.SetPathName(path);
    dropped = std::move(result.dropped);
    return true;
}

}  // namespace

bool LoadNet(const std::string& path, COrvellaDoc& doc, std::vector<std::string>* dropped)
{
    if (IsPnml(path)) {
        std::vector<std::string> lost;
        if (!LoadPnml(path, doc, lost))
            return false;
        if (dropped) {
            *dropped = std::move(lost);
        } else if (!lost.empty()) {
            Error(path + ": warning: left out what Orvella cannot hold:");
            for (const std::string& line : lost)
                std::cerr << "  " << line << '\n';
        }
        return true;
    }
    const COrvellaDoc::OpenResult r = doc.OnOpenDocument(path);
    switch (r.status) {
    case COrvellaDoc::OpenStatus::Ok:
        return true;
    case COrvellaDoc::OpenStatus::FormatError:
        Error(path + ": unexpected file format: " + r.reason);
        return false;
    case COrvellaDoc::OpenStatus::ReadError:
    case COrvellaDoc::OpenStatus::OutOfMemory:
        Error(path + ": " + r.reason);
        return false;
    }
    return false;
}

bool WriteOutput(const std::string& path, std::string_view bytes)
{
    if (path.empty() || path == "-") {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            Error("standard output: write failed");
            return false;
        }
        return true;
    }
    if (orvella::IoResult r = orvella::WriteFileAtomically(path, bytes); !r) {
        Error(path + ": " + r.error);
        return false;
    }
    return true;
}

std::optional<long long> ParseInteger(std::string_view text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> ParseReal(std::string_view text)
{
    std::string s(text);
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace cli
