#include "tools/paypack/messages/Messages.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

namespace {

// Smaller inputs take well under a second even at the best level.
constexpr std::uint64_t ProgressFrom = std::uint64_t{4} << 20;

void ToStandardError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

Diagnostics::~Diagnostics() { Wipe(); }

void Diagnostics::Wipe() {
    if (showing_) ToStandardError("\r\033[K");
    showing_ = false;
}

void Diagnostics::Note(const std::string& file, const std::string& text) {
    if (verbosity_ == Verbosity::Quiet) return;
    Wipe();
    ToStandardError("paypack: " + file + ": note: " + text + "\n");
}

void Diagnostics::Summary(const std::string& line) {
    if (verbosity_ == Verbosity::Quiet) return;
    Wipe();
    ToStandardError(line + "\n");
}

void Diagnostics::Progress(const std::string& what, std::uint64_t done, std::uint64_t total) {
    if (verbosity_ == Verbosity::Quiet || total < ProgressFrom || !::isatty(STDERR_FILENO)) return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    showing_ = true;
    ToStandardError("\rpaypack: " + what + ": " + std::to_string(percent) + "%");
}

std::string SizeSummary(const std::string& file, std::uint64_t from, std::uint64_t to,
                        std::uint64_t payload, std::uint64_t unpacked) {
    std::string line = file + ": " + std::to_string(from) + " \u2192 " + std::to_string(to) + " bytes";
    if (unpacked != 0) {
        char percent[32];
        std::snprintf(percent, sizeof percent, " (%.2f%%)", 100.0 * static_cast<double>(payload) / static_cast<double>(unpacked));
        line += percent;
    }
    return line;
}

void PrintText(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) == EOF) throw ToolFailure::FromErrno("<stdout>", "cannot write", errno);
}

void FinishText() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw ToolFailure::FromErrno("<stdout>", "cannot write", errno ? errno : EIO);
}

void PrintFailure(const std::string& file, const std::string& reason) {
    ToStandardError("paypack: " + (file.empty() ? "" : file + ": ") + reason + "\n");
}

}  // namespace paypack
