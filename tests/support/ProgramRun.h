#pragma once
// Runs a program as its users run it, in a fresh folder of its own: the
// arguments, standard input from given bytes, and its exit code, standard
// output and standard error back. A run that takes a minute is killed by
// its alarm.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

class Folder {
public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string stem = std::string(tmp && *tmp ? tmp : "/tmp") + "/program_run.XXXXXX";
        if (::mkdtemp(stem.data())) dir_ = stem;
    }
    ~Folder() {
        for (const std::string& name : Listing()) ::unlink(Path(name).c_str());
        ::rmdir(dir_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Made() const { return !dir_.empty(); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::set<std::string> Listing() const { return ListFolder(dir_); }

    Result Run(const char* program, const std::vector<std::string>& args, const std::string& input = "") const {
        const std::string in = Path(".stdin"), out = Path(".stdout"), err = Path(".stderr");
        WriteFile(in, input);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                                ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
            for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
            ::alarm(60);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        Result r;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        for (const std::string& p : {in, out, err}) ::unlink(p.c_str());
        return r;
    }

private:
    std::string dir_;
};

}  // namespace testrun
