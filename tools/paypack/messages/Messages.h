#pragma once
// What paypack writes besides its output files.
//
// Every line is English from start to end; file names appear as they were
// given, whatever their script. (The payload library's own messages are
// Japanese, because the player reads them in the updater; paypack says in
// its own words what the library found instead of quoting them.)
//
// Standard error carries one line per failure ("paypack: FILE: reason"),
// notes, the progress of long work and the summary. Only the failure line
// decides anything: a standard error that cannot be written (closed, or a
// pipe whose reader has gone) costs the notes, never the run.
// Standard output carries text that a command prints as its result (info,
// --help); failing to write it fails the run.

#include <cstddef>
#include <cstdint>
#include <string>

namespace paypack {

// How much a run says: -q, the default, -v.
enum class Verbosity { Quiet, Normal, Verbose };

class Diagnostics {
public:
    explicit Diagnostics(Verbosity verbosity) : verbosity_(verbosity) {}
    // Wipes a progress line still showing, so that a failure line that
    // follows starts at the left margin.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    Verbosity Level() const noexcept { return verbosity_; }

    // "paypack: FILE: note: TEXT", unless quiet.
    void Note(const std::string& file, const std::string& text);

    // The summary of a run, unless quiet; it takes the place of the progress
    // line. Commands print it when they wrote a named file, or always when
    // verbose.
    void Summary(const std::string& line);

    // "paypack: WHAT: NN%", rewritten in place on a terminal standard error
    // (from the first call on, when total is large enough to take a while);
    // nothing otherwise. Each call with a new percentage redraws it, up to
    // 100%, which stays until the summary replaces it.
    void Progress(const std::string& what, std::uint64_t done, std::uint64_t total);

private:
    void Wipe();

    Verbosity verbosity_;
    bool showing_ = false;
    int shownPercent_ = -1;
};

// "FILE: 6325248 → 2590152 bytes (40.95%)": from and to are the sizes before
// and after, percent is the payload's share of the unpacked size.
std::string SizeSummary(const std::string& file, std::uint64_t from, std::uint64_t to,
                        std::uint64_t payload, std::uint64_t unpacked);

// Writes text to standard output. Throws ToolFailure naming <stdout> when
// the system refuses it.
void PrintText(const std::string& text);
// Flushes standard output; throws ToolFailure as PrintText does.
void FinishText();

// The failure line on standard error: "paypack: FILE: reason" (or without
// the file when it is empty).
void PrintFailure(const std::string& file, const std::string& reason);

}  // namespace paypack
