#include "app/update/GameFileReplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/PatchApply.h"
#include "payload/packer/PatchMaker.h"
#include "payload/PayloadError.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::wstring Target = L"C:\\Games\\Veltrane\\Korrim.EXE";
const Bytes OldGame = {'M', 'Z', 'o', 'l', 'd'};

Bytes WithHeader(const Bytes& stream, std::uint32_t unpackedSize) {
    PayloadHeader header{};
    header.packed_size = static_cast<std::uint32_t>(stream.size());
    header.unpacked_size = unpackedSize;
    Bytes payload(PayloadHeader::Size);
    header.Serialize(payload.data());
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

// A token stream of literals only: a flag byte of zeros before every eight.
Bytes Literals(const Bytes& bytes) {
    Bytes stream;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 8 == 0) stream.push_back(0);
        stream.push_back(bytes[i]);
    }
    return stream;
}

// The smallest program: a DOS header whose e_lfanew (64) points right behind
// it, "PE\0\0", and a file header marking an executable image.
Bytes Program(std::uint16_t characteristics = 0x0102) {
    Bytes b(64 + 24, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 64;
    b[64] = 'P';
    b[65] = 'E';
    b[64 + 4] = 0x4C;
    b[64 + 5] = 0x01;
    b[64 + 22] = static_cast<std::uint8_t>(characteristics);
    b[64 + 23] = static_cast<std::uint8_t>(characteristics >> 8);
    return b;
}

Bytes Unpacked(const Bytes& bytes) { return WithHeader(Literals(bytes), static_cast<std::uint32_t>(bytes.size())); }

const Bytes SmallUnpacked = Program();
const Bytes SmallPayload = Unpacked(SmallUnpacked);

// The header as our packer writes it: the magic, and a CRC-32 that the
// update checks before it puts the new file in place.
Bytes Stamped(Bytes payload, std::uint32_t crc) {
    PayloadHeader header = PayloadHeader::Parse(payload.data());
    std::copy(std::begin(PayloadHeader::Magic), std::end(PayloadHeader::Magic), header.magic);
    header.crc32 = crc;
    header.Serialize(payload.data());
    return payload;
}

Bytes StampedUnpacked(const Bytes& bytes) {
    return Stamped(Unpacked(bytes), payload::Crc32::Of(bytes.data(), bytes.size()));
}

const Bytes StampedPayload = StampedUnpacked(SmallUnpacked);

// The program, then `matches` copies of 4096 bytes at distance 1: a payload
// of a few kilobytes whose output crosses the 1 MiB slices.
Bytes ProgramThenRun(std::size_t matches) {
    Bytes stream = Literals(SmallUnpacked);
    std::size_t flag = 0;
    std::size_t tokens = SmallUnpacked.size();
    auto token = [&](bool coded, std::initializer_list<std::uint8_t> bytes) {
        if (tokens % 8 == 0) {
            flag = stream.size();
            stream.push_back(0);
        }
        if (coded) stream[flag] |= static_cast<std::uint8_t>(0x80 >> (tokens % 8));
        stream.insert(stream.end(), bytes);
        ++tokens;
    };
    for (std::size_t i = 0; i < matches; ++i) token(true, {0xC0, 0x00, 0xFF});
    return WithHeader(stream, static_cast<std::uint32_t>(SmallUnpacked.size() + 4096 * matches));
}

// 3 MiB and 88 bytes: written as two 1 MiB slices and a final 1 MiB + 88.
const Bytes SlicedPayload = ProgramThenRun(768);
const Bytes SlicedUnpacked = [] {
    Bytes b = SmallUnpacked;
    b.resize(b.size() + 4096 * 768, SmallUnpacked.back());
    return b;
}();

// A disk in memory that remembers what has been flushed, and a file system
// over it with faults to order. It also notes every step that would break the
// promise of a complete file under the target's name.
class FakeFiles : public TReplacementFiles {
public:
    std::map<std::wstring, Bytes> content;
    std::map<std::wstring, Bytes> flushed;
    // Files that another program has open, until the time given; a file it
    // opens once the updater lets go of it goes into openOnRelease.
    std::map<std::wstring, std::uint64_t> inUse;
    std::map<std::wstring, std::uint64_t> openOnRelease;
    std::vector<std::string> problems;
    std::uint64_t now = 0;
    std::vector<unsigned> pauses;
    bool replaceHeldOffered = false;  // the system replaces a held file (Windows 10 and later)
    bool replacedWhileHeld = false;
    int renameCalls = 0;
    int liveStreams = 0;
    std::set<std::wstring> openFiles;
    std::optional<std::wstring> held;

    Bytes payload = SmallPayload;
    bool payloadMissing = false;
    bool createFails = false;
    bool flushFails = false;
    bool renameFails = false;
    int failingWrite = 0;         // 1-based index of the Write call that fails; 0: none
    bool writeRunsOutOfMemory = false;

    bool InUse(const std::wstring& path) const { return inUse.count(path) && now < inUse.at(path); }

    THold HoldInstalled(const std::wstring& path) override {
        if (!content.count(path)) return THold::Refused;
        if (InUse(path)) return THold::InUse;
        held = path;
        return THold::Held;
    }
    void ReleaseInstalled() noexcept override {
        if (held) {
            for (const auto& [path, until] : openOnRelease) inUse[path] = now + until;
            openOnRelease.clear();
        }
        held.reset();
    }
    std::uint64_t Milliseconds() override { return now; }
    void Pause(unsigned milliseconds) override {
        pauses.push_back(milliseconds);
        now += milliseconds;
    }

    // The held file as the hold reads it: whatever content holds under its
    // name at the moment of each read.
    class HeldView : public payload::PatchBase {
    public:
        explicit HeldView(FakeFiles& files) : files_(files) {}
        void ReadAt(std::uint32_t offset, void* buffer, std::size_t count) override {
            if (!files_.held) files_.problems.push_back("read the installed file without holding it");
            const Bytes& bytes = files_.content.at(*files_.held);
            if (offset > bytes.size() || count > bytes.size() - offset) throw EReadError();
            std::copy_n(bytes.begin() + offset, count, static_cast<std::uint8_t*>(buffer));
        }

    private:
        FakeFiles& files_;
    };
    HeldView heldView{*this};
    std::map<std::wstring, Bytes> patches;      // "PATCH1" on

    payload::PatchBase& HeldBytes() override { return heldView; }
    std::uint64_t HeldSize() override { return content.at(held.value()).size(); }

    std::unique_ptr<TStream> OpenPayload(const std::wstring& name) override {
        if (const auto patch = patches.find(name); patch != patches.end())
            return std::make_unique<TReadOnlyMemoryStream>(patch->second.data(), patch->second.size());
        if (name != L"EXE" || payloadMissing) throw EResNotFound("EXE");
        return std::make_unique<Source>(*this);
    }

    std::unique_ptr<TNewFile> CreateNew(const std::wstring& path) override {
        if (createFails) throw EFCreateError("path");
        if (held && *held == path) problems.push_back("created the held file anew");
        content[path].clear();
        return std::make_unique<NewFile>(*this, path);
    }

private:
    struct Source : TReadOnlyMemoryStream {
        explicit Source(FakeFiles& files)
            : TReadOnlyMemoryStream(files.payload.data(), files.payload.size()), files_(files) {
            ++files_.liveStreams;
        }
        ~Source() override { --files_.liveStreams; }
        FakeFiles& files_;
    };

    struct Destination : TStream {
        Destination(FakeFiles& files, const std::wstring& path) : files_(files), path_(path) {}
        std::size_t Read(void*, std::size_t) override { return 0; }
        std::size_t Write(const void* buffer, std::size_t count) override {
            ++writes_;
            if (files_.writeRunsOutOfMemory && writes_ == files_.failingWrite) throw std::bad_alloc();
            if (writes_ == files_.failingWrite) return 0;
            const auto* p = static_cast<const std::uint8_t*>(buffer);
            files_.content[path_].insert(files_.content[path_].end(), p, p + count);
            return count;
        }
        FakeFiles& files_;
        std::wstring path_;
        int writes_ = 0;
    };

    struct NewFile : TNewFile {
        NewFile(FakeFiles& files, const std::wstring& path) : files_(files), path_(path), stream_(files, path) {
            ++files_.liveStreams;
            files_.openFiles.insert(path_);
        }
        ~NewFile() override {
            --files_.liveStreams;
            files_.openFiles.erase(path_);
        }
        TStream& Stream() override { return stream_; }
        void FlushToDisk() override {
            if (files_.flushFails) throw EWriteError();
            files_.flushed[path_] = files_.content[path_];
        }
        bool ReplaceHeld(const std::wstring& to) override {
            // Another program's handle would have to allow the delete; the
            // fake's never do.
            if (!files_.replaceHeldOffered || files_.InUse(to)) return false;
            files_.replacedWhileHeld = files_.held == to;
            Move(to);
            return true;
        }
        TFileStep RenameOver(const std::wstring& to) override {
            ++files_.renameCalls;
            if (files_.renameFails) throw EFCreateError("to");
            if (files_.InUse(to)) return TFileStep::InUse;
            if (files_.held) files_.problems.push_back("renamed over a file still held");
            Move(to);
            return TFileStep::Done;
        }
        void Move(const std::wstring& to) {
            if (renamed_) files_.problems.push_back("renamed the new file twice");
            if (files_.flushed[path_] != files_.content[path_])
                files_.problems.push_back("renamed a file not flushed to the disk");
            files_.content[to] = files_.content[path_];
            files_.flushed[to] = files_.flushed[path_];
            files_.content.erase(path_);
            files_.flushed.erase(path_);
            renamed_ = true;
        }
        void Discard() noexcept override {
            if (renamed_) return;
            files_.content.erase(path_);
            files_.flushed.erase(path_);
        }
        FakeFiles& files_;
        std::wstring path_;
        Destination stream_;
        bool renamed_ = false;
    };
};

const std::wstring Temporary = TemporaryPathFor(Target);

FakeFiles InstalledGame() {
    FakeFiles files;
    files.content[Target] = OldGame;
    files.flushed[Target] = OldGame;
    return files;
}


void ExpectNothingLeftOpen(const FakeFiles& files) {
    EXPECT_EQ(files.liveStreams, 0) << "a stream was not released";
    EXPECT_FALSE(files.held) << "the installed file is still held";
    EXPECT_TRUE(files.problems.empty()) << files.problems.front();
}

// The installed build and its corrected one, and the patch between them.
const Bytes PatchBaseGame = [] {
    Bytes b = Program();
    for (int i = 0; i < 5000; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + i / 300));
    return b;
}();
const Bytes PatchTargetGame = [] {
    Bytes b = PatchBaseGame;
    b.insert(b.begin() + 1000, 16, 0x90);
    for (std::size_t i = 2000; i + 4 <= b.size(); i += 64) b[i] += 16;
    return b;
}();
const Bytes GamePatch = payload::packer::MakePatch(PatchBaseGame.data(), PatchBaseGame.size(),
                                                   PatchTargetGame.data(), PatchTargetGame.size());

class ReplaceWithAPatch : public testing::Test {
protected:
    void SetUp() override {
        files.content[Target] = PatchBaseGame;
        files.flushed[Target] = PatchBaseGame;
        files.patches[L"PATCH1"] = GamePatch;
        ASSERT_EQ(files.HoldInstalled(Target), THold::Held);
    }
    FakeFiles files;
};

TEST_F(ReplaceWithAPatch, IdentifiesTheHeldFileAndWritesTheTargetAsTheFullPayloadDoes) {
    const InstalledIdentity identity = IdentifyHeld(files);
    EXPECT_EQ(identity.size, PatchBaseGame.size());
    EXPECT_EQ(identity.crc32, payload::Crc32::Of(PatchBaseGame.data(), PatchBaseGame.size()));

    ReplaceWithPatch(files, L"PATCH1", Target);

    EXPECT_EQ(files.content[Target], PatchTargetGame);
    EXPECT_EQ(files.flushed[Target], PatchTargetGame);
    EXPECT_EQ(files.content.size(), 1u);
    EXPECT_EQ(files.problems, std::vector<std::string>{});
    ExpectNothingLeftOpen(files);
}

// The installed file cut short by another program after it was identified:
// the patch's read fails, the temporary goes, and nothing else is touched.
TEST_F(ReplaceWithAPatch, ABaseCutShortAfterItWasIdentifiedFailsAtTheRead) {
    files.content[Target].resize(600);
    EXPECT_THROW(ReplaceWithPatch(files, L"PATCH1", Target), EReadError);
    EXPECT_EQ(files.content[Target].size(), 600u);
    EXPECT_FALSE(files.content.count(Temporary));
    EXPECT_EQ(files.problems, std::vector<std::string>{});
    ExpectNothingLeftOpen(files);
}

// A patch whose target is not a program is refused as the full payload's is.
TEST_F(ReplaceWithAPatch, ATargetThatIsNoProgramIsNotInstalled) {
    const Bytes text(3000, 'x');
    files.patches[L"PATCH1"] =
        payload::packer::MakePatch(PatchBaseGame.data(), PatchBaseGame.size(), text.data(), text.size());
    EXPECT_THROW(ReplaceWithPatch(files, L"PATCH1", Target), EPayloadError);
    EXPECT_EQ(files.content[Target], PatchBaseGame);
    EXPECT_FALSE(files.content.count(Temporary));
    ExpectNothingLeftOpen(files);
}

TEST(TemporaryPath, LiesBesideTheTargetUnderAFixedName) {
    EXPECT_EQ(TemporaryPathFor(L"C:\\ゲーム\\Korrim.EXE"), L"C:\\ゲーム\\Korrim.EXE.new");
}

struct SuccessCase {
    const char* name;
    Bytes payload;
    Bytes unpacked;
    std::optional<Bytes> leftover;  // a temporary file that a killed run left behind
    friend void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }
};

class ReplaceSucceeds : public testing::TestWithParam<SuccessCase> {};

TEST_P(ReplaceSucceeds, TargetHoldsTheNewBytesOnTheDiskAndNothingIsLeft) {
    FakeFiles files = InstalledGame();
    files.payload = GetParam().payload;
    if (GetParam().leftover) files.content[Temporary] = *GetParam().leftover;
    ASSERT_EQ(files.HoldInstalled(Target), THold::Held);

    ReplaceWithPayload(files, L"EXE", Target);

    EXPECT_EQ(files.content[Target], GetParam().unpacked);
    EXPECT_EQ(files.flushed[Target], GetParam().unpacked);
    EXPECT_FALSE(files.content.count(Temporary));
    EXPECT_EQ(files.content.size(), 1u);
    ExpectNothingLeftOpen(files);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, ReplaceSucceeds,
    testing::Values(SuccessCase{"small", SmallPayload, SmallUnpacked, std::nullopt},
                    SuccessCase{"three_slices", SlicedPayload, SlicedUnpacked, std::nullopt},
                    SuccessCase{"checksum_matches", StampedPayload, SmallUnpacked, std::nullopt},
                    SuccessCase{"longer_leftover_of_a_killed_run", SmallPayload, SmallUnpacked,
                                Bytes(100, 'x')},
                    SuccessCase{"empty_leftover_of_a_killed_run", SmallPayload, SmallUnpacked, Bytes{}}),
    [](const testing::TestParamInfo<SuccessCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::function<void(FakeFiles&)> fault;
    // Which exception passes through, and its message when the code under
    // test (rather than the fake) makes it.
    std::function<bool(const std::exception_ptr&)> isExpected;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

template <typename E>
std::function<bool(const std::exception_ptr&)> Raises(std::optional<std::string> message = std::nullopt) {
    return [message](const std::exception_ptr& raised) {
        try {
            std::rethrow_exception(raised);
        } catch (const E& e) {
            if constexpr (std::is_base_of_v<Exception, E>) {
                return !message || e.Message() == *message;
            }
            return true;
        } catch (...) {
            return false;
        }
    };
}

Bytes Truncated(Bytes payload, std::size_t missing) {
    payload.resize(payload.size() - missing);
    return payload;
}

class ReplaceFails : public testing::TestWithParam<FailureCase> {};

TEST_P(ReplaceFails, OldFileStaysWholeAndTheTemporaryGoes) {
    FakeFiles files = InstalledGame();
    files.payload = SlicedPayload;
    // Left by a killed run: taken over once the run creates its file, and
    // never removed by name when the run fails before that.
    const Bytes leftover(100, 'x');
    files.content[Temporary] = leftover;
    ASSERT_EQ(files.HoldInstalled(Target), THold::Held);
    GetParam().fault(files);

    std::exception_ptr raised;
    try {
        ReplaceWithPayload(files, L"EXE", Target);
    } catch (...) {
        raised = std::current_exception();
    }

    ASSERT_TRUE(raised) << "the failure was not passed on";
    EXPECT_TRUE(GetParam().isExpected(raised));
    EXPECT_EQ(files.content[Target], OldGame);
    EXPECT_TRUE(!files.content.count(Temporary) || files.content[Temporary] == leftover)
        << "the run's own temporary file was left behind";
    ExpectNothingLeftOpen(files);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplaceFails,
    testing::Values(
        FailureCase{"no_payload_resource", [](FakeFiles& f) { f.payloadMissing = true; },
                    Raises<EResNotFound>()},
        FailureCase{"temporary_cannot_be_created", [](FakeFiles& f) { f.createFails = true; },
                    Raises<EFCreateError>()},
        FailureCase{"payload_shorter_than_its_header", [](FakeFiles& f) { f.payload.resize(15); },
                    Raises<EReadError>("ストリームからの読み込みエラー")},
        FailureCase{"payload_one_byte_short", [](FakeFiles& f) { f.payload = Truncated(f.payload, 1); },
                    Raises<EReadError>("ストリームからの読み込みエラー")},
        FailureCase{"distance_before_the_start",
                    [](FakeFiles& f) {
                        f.payload = WithHeader({0x10, 'a', 'b', 'c', 0x80, 0x36}, 12);
                    },
                    Raises<EPayloadError>()},
        FailureCase{"checksum_differs",
                    [](FakeFiles& f) {
                        f.payload = StampedPayload;
                        f.payload[12] ^= 1;
                    },
                    Raises<EPayloadError>()},
        // Whole and checksummed, but not a program.
        FailureCase{"unpacks_to_nothing", [](FakeFiles& f) { f.payload = StampedUnpacked({}); },
                    Raises<EPayloadError>("更新データが壊れています（オフセット 16）: "
                                          "展開したデータが空で、プログラムではありません")},
        FailureCase{"unpacks_to_mz_alone",
                    [](FakeFiles& f) {
                        f.payload = StampedUnpacked({'M', 'Z'});
                    },
                    Raises<EPayloadError>("更新データが壊れています（オフセット 16）: 展開したデータが DOS "
                                          "ヘッダーの 64 バイトより短く、プログラムではありません")},
        FailureCase{"unpacks_to_a_dll", [](FakeFiles& f) { f.payload = StampedUnpacked(Program(0x2102)); },
                    Raises<EPayloadError>("更新データが壊れています（オフセット 16）: "
                                          "展開したデータは DLL で、プログラムではありません")},
        FailureCase{"disk_full_at_the_first_slice", [](FakeFiles& f) { f.failingWrite = 1; },
                    Raises<EWriteError>("ストリームへの書き込みエラー")},
        FailureCase{"disk_full_at_the_second_slice", [](FakeFiles& f) { f.failingWrite = 2; },
                    Raises<EWriteError>("ストリームへの書き込みエラー")},
        FailureCase{"disk_full_at_the_final_write", [](FakeFiles& f) { f.failingWrite = 3; },
                    Raises<EWriteError>("ストリームへの書き込みエラー")},
        FailureCase{"out_of_memory_while_writing",
                    [](FakeFiles& f) {
                        f.failingWrite = 2;
                        f.writeRunsOutOfMemory = true;
                    },
                    Raises<std::bad_alloc>()},
        FailureCase{"flush_to_disk_fails", [](FakeFiles& f) { f.flushFails = true; }, Raises<EWriteError>()},
        FailureCase{"rename_over_the_old_file_fails", [](FakeFiles& f) { f.renameFails = true; },
                    Raises<EFCreateError>()},
        FailureCase{
            "game_started_before_the_rename",
            [](FakeFiles& f) { f.openOnRelease[Target] = std::numeric_limits<std::uint64_t>::max() / 2; },
            Raises<EInstalledInUse>(PleaseQuitTheGame)}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Another program's open of the installed file, at the hold or in the gap
// before a plain rename, and the two ways the system may replace it.
enum class Outcome { Completes, NotHeld, InUseAtRename };

struct LockCase {
    const char* name;
    bool replaceHeldOffered;
    bool atTheHold;        // open before the click; otherwise from the release of the hold on
    std::uint64_t lockMs;  // how long the other program keeps it open
    Outcome outcome;
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class LockedInstalledFile : public testing::TestWithParam<LockCase> {};

TEST_P(LockedInstalledFile, IsWaitedOutForFiveSecondsAndThenReportedAsInUse) {
    const LockCase& c = GetParam();
    FakeFiles files = InstalledGame();
    files.replaceHeldOffered = c.replaceHeldOffered;
    if (c.atTheHold) {
        files.inUse[Target] = c.lockMs;
    } else if (c.lockMs) {
        files.openOnRelease[Target] = c.lockMs;
    }

    Outcome outcome = Outcome::NotHeld;
    if (HoldInstalledWaiting(files, Target)) {
        try {
            ReplaceWithPayload(files, L"EXE", Target);
            outcome = Outcome::Completes;
        } catch (const EInstalledInUse&) {
            outcome = Outcome::InUseAtRename;
        }
    }

    ASSERT_EQ(outcome, c.outcome);
    EXPECT_EQ(files.content[Target], c.outcome == Outcome::Completes ? SmallUnpacked : OldGame);
    EXPECT_FALSE(files.content.count(Temporary)) << "the run's temporary file was left behind";
    ExpectNothingLeftOpen(files);
    std::uint64_t waited = 0;
    for (const unsigned pause : files.pauses) {
        EXPECT_LE(pause, LongestPauseMilliseconds);
        waited += pause;
    }
    if (c.outcome == Outcome::Completes) {
        // Tried again soon after the other program let go.
        EXPECT_GE(waited, c.lockMs);
        EXPECT_LT(waited, c.lockMs + LongestPauseMilliseconds + 1);
    } else {
        EXPECT_EQ(waited, InUseWaitMilliseconds);
    }
    // The replace that keeps the hold leaves no moment without the hold.
    EXPECT_EQ(files.replacedWhileHeld, c.replaceHeldOffered && c.outcome == Outcome::Completes);
    EXPECT_EQ(files.renameCalls > 0, !c.replaceHeldOffered && c.outcome != Outcome::NotHeld);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockedInstalledFile,
    testing::Values(LockCase{"replaced_while_held", true, false, 0, Outcome::Completes},
                    LockCase{"let_go_and_renamed_over", false, false, 0, Outcome::Completes},
                    LockCase{"scanner_at_the_hold_for_2_s", true, true, 2000, Outcome::Completes},
                    LockCase{"scanner_at_the_hold_for_10_s", true, true, 10000, Outcome::NotHeld},
                    LockCase{"scanner_after_the_release_for_2_s", false, false, 2000, Outcome::Completes},
                    LockCase{"scanner_after_the_release_for_10_s", false, false, 10000,
                             Outcome::InUseAtRename}),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST(RetryWhileInUse, PassesWhatTheStepThrowsAtOnce) {
    FakeFiles clock;
    int calls = 0;
    EXPECT_THROW(RetryWhileInUse(clock,
                                 [&]() -> TFileStep {
                                     if (++calls == 2) throw EFCreateError("x");
                                     return TFileStep::InUse;
                                 }),
                 EFCreateError);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(clock.pauses, std::vector<unsigned>{FirstPauseMilliseconds});
}

}  // namespace
