#pragma once
// Runs a program as its users run it, in a fresh folder of its own: the
// arguments, standard input from given bytes (or a pipe, a terminal, a
// closed or held stream), and its exit code, standard output and standard
// error back. A run that takes longer than its alarm is killed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace testrun {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string AsString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The names in dir, "." and ".." left out.
inline std::set<std::string> ListFolder(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// A row of a table of runs: the arguments ("@" stands for the folder and a
// slash, so "@out", "-o@out" and "--output=@out" all name its file out), the
// exit code, and a text expected within standard error (what an empty one
// asks for is the table's to say).
struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* errorText;
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

// What each standard stream of a run is.
enum class Stream {
    File,        // standard input from the given bytes; the outputs captured
    Pipe,        // standard input only: the given bytes through a pipe
    Closed,      // closed when the program starts
    Terminal,    // a pseudo-terminal
    BrokenPipe,  // the outputs only: a pipe nobody reads any more
    Held,        // standard input only: a FIFO whose writer stays open and silent
};

struct Streams {
    Stream in = Stream::File;
    Stream out = Stream::File;
    Stream err = Stream::File;
    std::vector<int> ignored;  // signals set to SIG_IGN before the program starts
    unsigned umask = 022;
    unsigned alarm = 60;  // a run that takes longer is killed and fails its test

    Streams& In(Stream s) { in = s; return *this; }
    Streams& Out(Stream s) { out = s; return *this; }
    Streams& Err(Stream s) { err = s; return *this; }
    Streams& Ignoring(int signal) { ignored.push_back(signal); return *this; }
    Streams& Umask(unsigned mask) { umask = mask; return *this; }
    Streams& Alarm(unsigned seconds) { alarm = seconds; return *this; }
};

// A fresh folder for the program's files, removed with everything in it
// afterwards; the captured standard streams live in a folder of their own,
// so that this one holds only what the program and the test made.
class Folder {
public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = std::string(tmp && *tmp ? tmp : "/tmp");
        for (std::string* dir : {&dir_, &io_}) {
            std::string stem = base + "/program_run.XXXXXX";
            if (::mkdtemp(stem.data())) *dir = stem;
        }
    }
    ~Folder() {
        for (const std::string& dir : {dir_, io_}) {
            if (dir.empty()) continue;
            for (const std::string& name : ListFolder(dir)) {
                const std::string path = dir + "/" + name;
                ::chmod(path.c_str(), 0700);
                if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
            }
            ::rmdir(dir.c_str());
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Made() const { return !dir_.empty() && !io_.empty(); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::set<std::string> Listing() const { return ListFolder(dir_); }

    // The arguments with each "@" standing for the folder and a slash.
    std::vector<std::string> InFolder(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (std::string a : args) {
            const auto at = a.find('@');
            if (at != std::string::npos) a.replace(at, 1, dir_ + "/");
            result.push_back(a);
        }
        return result;
    }

    // Runs program to its end with args as they are.
    Result Run(const char* program, const std::vector<std::string>& args, const std::string& input = "",
               const Streams& setup = {}) {
        return Finish(Start(program, args, input, setup));
    }

    // Starts program with args; the standard streams as setup says, the
    // given bytes on standard input. Finish waits for it.
    pid_t Start(const char* program, const std::vector<std::string>& args, const std::string& input,
                const Streams& setup) {
        const std::string in = io_ + "/stdin", out = io_ + "/stdout", err = io_ + "/stderr";
        WriteFile(in, input);
        if (setup.in == Stream::Held) {
            const std::string fifo = io_ + "/held";
            ::mkfifo(fifo.c_str(), 0600);
            held_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // a writer that never writes
        }
        int inPipe[2] = {-1, -1};
        if (setup.in == Stream::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) return -1;
        int broken[2] = {-1, -1};
        if ((setup.out == Stream::BrokenPipe || setup.err == Stream::BrokenPipe) && ::pipe2(broken, O_CLOEXEC) == 0) {
            ::close(broken[0]);
        }
        std::string terminal;
        if (setup.in == Stream::Terminal || setup.out == Stream::Terminal || setup.err == Stream::Terminal) {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return -1;
            terminal = ::ptsname(master_);
        }
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid != 0) {
            if (inPipe[0] >= 0) {
                ::close(inPipe[0]);
                // The program may stop reading early; what it leaves unread is dropped.
                for (std::size_t at = 0; at < input.size();) {
                    const ssize_t n = ::write(inPipe[1], input.data() + at, input.size() - at);
                    if (n <= 0) break;
                    at += static_cast<std::size_t>(n);
                }
                ::close(inPipe[1]);
            }
            if (broken[1] >= 0) ::close(broken[1]);
            return pid;
        }
        auto open = [&](Stream kind, int fd) {
            switch (kind) {
                case Stream::File:
                    return fd == 0 ? ::open(in.c_str(), O_RDONLY)
                                   : ::open((fd == 1 ? out : err).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                case Stream::Pipe: return inPipe[0];
                case Stream::Terminal: return ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
                case Stream::BrokenPipe: return broken[1];
                case Stream::Held: return ::open((io_ + "/held").c_str(), O_RDONLY);
                case Stream::Closed: break;
            }
            return -1;
        };
        int fds[3] = {open(setup.in, 0), open(setup.out, 1), open(setup.err, 2)};
        // Out of the way of 0-2 first, so that no dup2 overwrites another.
        for (int& fd : fds)
            if (fd >= 0) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) {
                ::dup2(fds[i], i);
            } else {
                ::close(i);
            }
        }
        ::signal(SIGPIPE, SIG_DFL);
        for (int s : setup.ignored) ::signal(s, SIG_IGN);
        ::umask(setup.umask);
        ::alarm(setup.alarm);
        ::execv(program, argv.data());
        ::_exit(127);
    }

    Result Finish(pid_t pid) {
        Result r;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(io_ + "/stdout");
        r.err = ReadFile(io_ + "/stderr");
        for (const char* name : {"/stdin", "/stdout", "/stderr", "/held"}) ::unlink((io_ + name).c_str());
        for (int* fd : {&held_, &master_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return r;
    }

    // The writer of a Held standard input: writes bytes, then closes.
    // Returns whether all of them went.
    bool Feed(const std::string& bytes) {
        const bool all = ::write(held_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(held_);
        held_ = -1;
        return all;
    }

private:
    std::string dir_;
    std::string io_;
    int held_ = -1;
    int master_ = -1;
};

}  // namespace testrun
