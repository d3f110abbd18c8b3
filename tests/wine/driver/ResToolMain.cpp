// restool: resource editing of a program file from the command line, for
// making test variants by hand (the harness uses the same operations through
// rigdriver).
//   restool list FILE
//   restool get FILE TYPE NAME OUTFILE
//   restool set FILE TYPE NAME INFILE
//   restool delete FILE TYPE NAME

#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/ResourceEdit.h"
#include "tests/wine/driver/Utf.h"

namespace rigdriver {
namespace {

void Print(const std::string& text) {
    DWORD written = 0;
    const std::string line = text + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

std::vector<unsigned char> ReadAll(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
    std::vector<unsigned char> data;
    unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        data.insert(data.end(), buffer, buffer + got);
    CloseHandle(file);
    return data;
}

void WriteAll(const std::wstring& path, const std::vector<unsigned char>& data) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
    DWORD written = 0;
    const BOOL ok =
        data.empty() || WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != data.size()) ThrowLastError("WriteFile");
}

int Run(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
    try {
        if (args.size() == 2 && args[0] == "list") {
            Print(ListResources(FromUtf8(args[1])).Dump());
        } else if (args.size() == 5 && args[0] == "get") {
            WriteAll(FromUtf8(args[4]), ReadResource(FromUtf8(args[1]), args[2], args[3]));
        } else if (args.size() == 5 && args[0] == "set") {
            WriteResource(FromUtf8(args[1]), args[2], args[3], ReadAll(FromUtf8(args[4])));
        } else if (args.size() == 4 && args[0] == "delete") {
            DeleteResource(FromUtf8(args[1]), args[2], args[3]);
        } else {
            Print(
                "usage: restool list FILE | get FILE TYPE NAME OUT | set FILE TYPE NAME IN | delete FILE "
                "TYPE NAME");
            return 2;
        }
    } catch (const std::exception& e) {
        Print(std::string("restool: ") + e.what());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace rigdriver

int wmain(int argc, wchar_t** argv) { return rigdriver::Run(argc, argv); }
