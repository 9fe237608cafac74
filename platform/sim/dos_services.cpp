// The simulated DOS: int 21h on a host folder that is drive C:, with DOS
// names, attributes kept beside the files, write protection and critical
// errors through int 24h.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/bios_data.h"
#include "platform/sim/sim_internal.h"

namespace fs = std::filesystem;

namespace sim {

namespace {
// DOS error codes.
constexpr uint16_t ErrFileNotFound = 2;
constexpr uint16_t ErrPathNotFound = 3;
constexpr uint16_t ErrTooManyFiles = 4;
constexpr uint16_t ErrAccessDenied = 5;
constexpr uint16_t ErrInvalidHandle = 6;
constexpr uint16_t ErrInvalidFunction = 1;
constexpr uint16_t ErrNoMoreFiles = 18;
constexpr uint16_t ErrFailOnInt24 = 83;

// DOS attributes.
constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrArchive = 0x20;
// The bits a program may give a file: 01h, 02h, 04h and 20h, so 27h together. Create and
// Attributes mask CL with it, so a volume or directory bit cannot get into FileAttributes through
// them.
constexpr uint8_t AttrSettable = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;

// Critical error, AH: bit 0 write, bits 1-2 the disk area, bits 3-5 which
// answers are allowed (fail, retry, ignore).
constexpr uint8_t CritWrite = 0x01;
// The area sits in bits 1-2, so 04h is area 2 and 06h is area 3. Joined with the write bit and the
// allowed answers, a directory write gives AH=3Dh and a data write AH=3Fh.
constexpr uint8_t CritAreaDirectory = 0x04;
constexpr uint8_t CritAreaData = 0x06;
constexpr uint8_t CritAllowAll = 0x38;
constexpr uint16_t CritWriteProtect = 0x0000;  // DI low byte
constexpr uint16_t CritDriveNotReady = 0x0002;
// Drive numbers count from 0 here, as in AH=0Eh and AH=19h. The search DTA and AH=47h count from
// 1, so those places add or take away one.
constexpr uint8_t DriveA = 0;
constexpr uint8_t DriveC = 2;
constexpr uint8_t DriveD = 3;
constexpr uint8_t LastDrive = 5;  // drives A: to E:
constexpr uint16_t ErrInvalidDrive = 0x0F;
// Paths on drive D: carry this before their DOS path (those on C: nothing),
// so that the directory of a root file is "D:".
constexpr char DriveDPrefix[] = "D:\\";
// Bounds a handler that answers "retry" for ever: the 1001st such answer within one call ends the
// program instead of looping again.
constexpr int MaxRetries = 1000;

// Handles 0 to 4 are the standard ones and have no entry in Files. MaxHandles is an exclusive
// bound, so files and devices share handles 5 to 19, fifteen in all.
constexpr uint16_t FirstHandle = 5;
constexpr uint16_t MaxHandles = 20;

// The DTA of a search (the layout of FindRecord).
constexpr size_t DtaDrive = 0;
constexpr size_t DtaTemplate = 1;
constexpr size_t DtaMask = 12;
// Four bytes inside the 21 that DOS reserves for itself at the start of the DTA. FindFirst stores
// the search's number here and FindNext reads it back, so a program must leave them as they are
// between the two calls.
constexpr size_t DtaSearchId = 13;
constexpr size_t DtaAttribute = 21;
constexpr size_t DtaTime = 22;
constexpr size_t DtaDate = 24;
constexpr size_t DtaSize = 26;
constexpr size_t DtaName = 30;

// DOS's data area: the InDOS byte, with the critical-error byte just below
// it (DOS 3.10 and later) or just above it (earlier versions).
constexpr uint16_t DosDataSegment = 0x0070;

// The character device of the expanded memory manager.
constexpr uint16_t EmsDeviceInfo = 0xC080;  // character device, IOCTL supported

// Carry is how int 21h tells failure from success. The other flags must stay as the caller had
// them.
void SetCarry(Registers& r, bool on) {
    r.Flags = on ? static_cast<uint16_t>(r.Flags | CarryFlag)
                 : static_cast<uint16_t>(r.Flags & ~CarryFlag);
}

std::string Upper(std::string s) {
    // toupper is undefined for a negative char, so characters from 80h up have to pass through
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One path component as DOS keeps it: upper case, 8.3, longer parts cut.
std::string DosComponent(const std::string& raw) {
    const std::string s = Upper(raw);
    // Without this, ".." would be split at its first dot into two empty parts and come back empty,
    // and DosPathOf would skip it instead of going up.
    if (s == "." || s == "..") return s;
    const size_t dot = s.find('.');
    std::string name = s.substr(0, dot).substr(0, 8);
    if (dot == std::string::npos) return name;
    std::string ext = s.substr(dot + 1);
    // The extension ends at a second dot or after three characters, whichever is first:
    // "readme.text" gives README.TEX and "a.b.c" gives A.B. When there is no second dot, find
    // returns npos, which the minimum turns into 3.
    ext = ext.substr(0, std::min<size_t>(ext.find('.'), 3));
    return ext.empty() ? name : name + "." + ext;
}

// A host directory entry's DOS name, or empty when it has no 8.3 form.
std::string DosNameOfHost(const std::string& host) {
    // Unlike DosComponent this never cuts: two long host names could otherwise share one DOS name.
    // A name that starts with a dot has an empty first part and is refused, which also keeps
    // Create's temporary files out of searches and path lookups.
    const std::string s = Upper(host);
    const size_t dot = s.find('.');
    const std::string name = s.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (name.empty() || name.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return "";
    for (char c : s)
        if (c == ' ' || c == '*' || c == '?' || c == '\\' || c == '/' ||
            static_cast<unsigned char>(c) < 0x21)
            return "";
    return ext.empty() ? name : name + "." + ext;
}

// The 11-character FCB form of a name or pattern ('*' fills with '?').
std::string Template(const std::string& s) {
    std::string out(11, ' ');
    const size_t dot = s.find('.');
    auto fill = [&](const std::string& part, size_t at, size_t width) {
        for (size_t i = 0; i < width && i < part.size(); ++i) {
            if (part[i] == '*') {
                for (size_t j = i; j < width; ++j) out[at + j] = '?';
                return;
            }
            out[at + i] = part[i];
        }
    };
    fill(s.substr(0, dot), 0, 8);
    if (dot != std::string::npos) fill(s.substr(dot + 1), 8, 3);
    return out;
}

bool Matches(const std::string& pattern11, const std::string& name11) {
    // Both strings must be 11 characters, as Template makes them. A '?' also matches the padding,
    // so the pattern "A?" finds a file named "A".
    for (size_t i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != name11[i]) return false;
    return true;
}

void DosStamp(const fs::path& p, uint16_t& time, uint16_t& date) {
    struct stat st {};
    // A file that cannot be examined keeps time and date 0; the caller gets no other sign of it.
    time = date = 0;
    if (::stat(p.c_str(), &st) != 0) return;
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    // Hours take 5 bits, minutes 6 and seconds 5 in steps of two: 14:35:20 gives 14<<11 | 35<<5 |
    // 10, which is 746Ah.
    time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    // DOS counts years from 1980, so an older file is shown with year 1980. For 1 June 1994 the
    // date word is 14<<9 | 6<<5 | 1, or 1CC1h.
    const int year = std::max(0, tm.tm_year + 1900 - 1980);
    date = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
}  // namespace

// ---------------------------------------------------------------------------
// Names

std::optional<std::string> Machine::DosPathOf(const std::string& raw) const {
    // The result is the canonical path: upper case, 8.3 parts, no leading backslash, empty for the
    // root of C:. FileAttributes is keyed by it, so every spelling of a file must end in the same
    // string. With current directory GAMES\SAVE, "..\a.txt" gives GAMES\A.TXT.
    std::string name = raw;
    uint8_t drive = CurrentDrive;
    if (name.size() >= 2 && name[1] == ':') {
        // A character below 'A' wraps to a large number in the cast and is then refused as a drive
        // that does not exist.
        drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(name[0])) - 'A');
        name = name.substr(2);
    }
    if (drive != DriveC && (drive != DriveD || Config.DriveDFolder.empty())) return std::nullopt;
    // Each drive has its own current directory. A relative name after a drive letter starts from
    // that drive's directory, even when the other drive is the current one.
    const std::string& current = drive == DriveC ? CurrentDir : CurrentDirD;
    std::vector<std::string> parts;
    const bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    if (!absolute && !current.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t end = current.find('\\', start);
            parts.push_back(current.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    size_t start = 0;
    // The test is <= so that an empty name still makes one pass, gives an empty part and so means
    // the current directory. Leading and doubled separators give empty parts too, which are
    // skipped below.
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = DosComponent(name.substr(start, end - start));
        if (part == "..") {
            // Going above the root is an error, not a stay at the root; the int 21h functions
            // report it as path not found.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "\\") + p;
    return drive == DriveC ? out : DriveDPrefix + out;
}

std::optional<std::string> Machine::FallbackFile(const std::string& dosPath) const {
    // DosNameOfHost's result holds no backslash and is compared with the whole path, so a fallback
    // stands in for a file in the root of C: and not for one in a subdirectory. One whose host
    // file is gone is passed over.
    for (const auto& [name, host] : Config.FallbackFiles) {
        std::error_code ec;
        if (DosNameOfHost(name) == dosPath && fs::is_regular_file(host, ec)) return host;
    }
    return std::nullopt;
}

std::optional<std::string> Machine::HostPath(const std::string& path, bool mustExist) const {
    // Walks down from the drive's host folder one component at a time and compares DOS names, so
    // the host's own letter case does not matter. The path must already be in the form DosPathOf
    // gives.
    fs::path at = Config.DiskFolder.empty() ? fs::path(".") : fs::path(Config.DiskFolder);
    std::string dosPath = path;
    if (dosPath.rfind("D:", 0) == 0) {
        at = Config.DriveDFolder;
        // Takes off "D:\" or the bare "D:" that is left when a caller cuts the file name from a
        // root path. Both then mean the drive's folder.
        dosPath = dosPath.substr(dosPath.size() > 2 && dosPath[2] == '\\' ? 3 : 2);
    }
    if (dosPath.empty()) return at.string();
    size_t start = 0;
    for (;;) {
        const size_t end = dosPath.find('\\', start);
        const bool last = end == std::string::npos;
        const std::string part = dosPath.substr(start, last ? std::string::npos : end - start);
        std::optional<fs::path> found;
        std::error_code ec;
        // With the error code form, a folder that is missing or is really a file gives an empty
        // listing instead of an exception, and the component counts as not found.
        for (const auto& e : fs::directory_iterator(at, ec))
            if (DosNameOfHost(e.path().filename().string()) == part) {
                found = e.path();
                break;
            }
        if (found) {
            at = *found;
        } else if (last && !mustExist) {
            // Only the last component may be missing, for Create and for Rename's target. The
            // fallbacks are not asked in this case, so a new file goes into the drive's folder and
            // from then on is found before a fallback of the same name.
            at /= part;
        } else if (const auto fallback = FallbackFile(path)) {
            return fallback;
        } else {
            return std::nullopt;
        }
        if (last) break;
        start = end + 1;
    }
    return at.string();
}

// ---------------------------------------------------------------------------
// Results and critical errors

void Machine::DosError(Registers& r, uint16_t code) {
    r.AX = code;
    // Kept for AH=59h, which may be called later. DosOk clears the carry flag but leaves this
    // alone, so it stays the code of the last failure through successful calls.
    LastError = code;
    SetCarry(r, true);
}

void Machine::DosOk(Registers& r) { SetCarry(r, false); }

namespace {
// Raises a critical error through int 24h as DOS does, until the answer
// lets the call go on (true) or fails it (false, error 83).
bool RaiseCriticalError(Machine& m, Registers& regs, uint8_t ah, uint8_t drive, uint16_t code,
                        const std::function<bool()>& persists) {
    for (int tries = 0;; ++tries) {
        // Asked before every raise, so when the condition does not hold the call goes straight on
        // with no interrupt. It is asked again after each retry, when the handler or the owner may
        // have removed the cause.
        if (!persists()) return true;
        ++m.CriticalErrors;
        Registers e{};
        // AH holds the kind of error and the allowed answers, AL the drive counted from 0. The
        // handler leaves its answer in AL of this same register set, not in the caller's.
        e.AX = MakeWord(ah, drive);
        e.DI = code;
        e.BP = 0x0070;  // device header of the block driver
        e.SI = 0x0000;
        // While its handler runs DOS counts itself out of InDOS and in the
        // critical-error byte, so that the handler may call DOS.
        const bool savedIf = m.InterruptFlag;
        const uint8_t inDos = m.Peek8(m.InDosAddress());
        m.Poke8(m.InDosAddress(), static_cast<uint8_t>(inDos ? inDos - 1 : 0));
        m.Poke8(m.ErrorModeAddress(), 1);
        m.InterruptFlag = false;
        m.RunInterrupt(0x24, e);
        m.InterruptFlag = savedIf;
        m.Poke8(m.ErrorModeAddress(), 0);
        // The saved count is put back, rather than one added, because the lowering above stops at
        // 0. The enclosing Int21 later takes its own one off.
        m.Poke8(m.InDosAddress(), inDos);
        // Runs after the handler has answered and DOS's bytes are back, but before the answer is
        // acted on. If it lifts the write protection, a "retry" succeeds on the next pass.
        if (m.Owner.OnCriticalError) m.Owner.OnCriticalError(m.CriticalErrors);
        switch (LowByte(e.AX)) {
            case 1:  // retry
                if (tries >= MaxRetries)
                    throw ProgramEnded{-1, "critical error retried without end"};
                continue;
            case 3:  // fail
                // The caller's registers now hold the error, so whoever gets false must return
                // without calling DosOk, which would clear the carry flag again.
                m.DosError(regs, ErrFailOnInt24);
                return false;
            default:  // ignore is not offered for a write-protected disk; abort
                throw ProgramEnded{-1, "critical error: the program was aborted"};
        }
    }
}

bool RaiseWriteProtect(Machine& m, Registers& regs, uint8_t area) {
    // The lambda reads the live flag at each try, not its value at the start, so taking the
    // protection off while the error is being handled lets the write go on.
    return RaiseCriticalError(m, regs, static_cast<uint8_t>(CritWrite | area | CritAllowAll),
                              DriveC, CritWriteProtect, [&m] { return m.WriteProtected; });
}

// A: is a floppy drive with no disk in it: every file call on it fails
// with "drive not ready" through int 24h.
bool DriveAReady(Machine& m, Registers& regs, const std::string& name) {
    // Works on the name as the program gave it, because DosPathOf refuses A: and the call would
    // end as path not found with no int 24h. For A: the condition never goes away, so the result
    // is false or a ProgramEnded, not true.
    if (!m.Config.EmptyDriveA || name.size() < 2 || name[1] != ':' ||
        std::toupper(static_cast<unsigned char>(name[0])) != 'A')
        return true;
    return RaiseCriticalError(m, regs, static_cast<uint8_t>(CritAreaDirectory | CritAllowAll),
                              DriveA, CritDriveNotReady, [] { return true; });
}
}  // namespace

bool Machine::CheckWritable(Registers& regs) {
    // For changes to the directory: create, delete, rename and attributes. Writes to an open file
    // raise the error with the data area instead.
    return RaiseWriteProtect(*this, regs, CritAreaDirectory);
}

// DOS's own Ctrl-C handler ends the program at once: none of the program's
// exit code runs, and only the vectors kept in the PSP come back.
void Machine::Int23(Registers&) { throw ProgramEnded{0, ""}; }

// DOS's Ctrl-Break handler (int 1Bh, called by the keyboard BIOS): it only
// notes the break for DOS's next check.
void Machine::Int1B(Registers&) { BreakPending = true; }

void Machine::Int24(Registers& r) {
    // DOS's own handler would ask "Abort, Retry, Fail?"; this one answers
    // as configured.
    r.AX = MakeWord(HighByte(r.AX), Config.CriticalErrorAnswer);
}

// ---------------------------------------------------------------------------
// int 21h

uint32_t Machine::InDosAddress() const { return DosDataSegment * 16u + Config.InDosOffset; }

uint32_t Machine::ErrorModeAddress() const {
    // DOS 3.10 and 5.0 take the byte below InDOS, DOS 3.0 and 2.x the one above. DosMinor is the
    // two-digit minor version, so 3.10 is minor 10.
    const bool below = Config.DosMajor > 3 || (Config.DosMajor == 3 && Config.DosMinor >= 10);
    return below ? InDosAddress() - 1 : InDosAddress() + 1;
}

void Machine::InstallDos() {
    // The table is emptied first; a number that none of the three groups fills stays null, and
    // Int21 answers it as an invalid function. The groups claim different numbers, so their order
    // is free.
    DosFunctions = {};
    AddDosFileFunctions(DosFunctions);
    AddDosMemoryFunctions(DosFunctions);
    AddDosConsoleFunctions(DosFunctions);
    Poke8(InDosAddress(), 0);
    Poke8(ErrorModeAddress(), 0);
    InitArena();
}

void Machine::CallVector(uint8_t number, Registers& regs) {
    const bool saved = InterruptFlag;
    // ::InterruptFlag is the bit in the flags word, while the plain name is the machine's own
    // on/off state. The handler sees the caller's state in its flags, as an int instruction would
    // have pushed it.
    regs.Flags =
        static_cast<uint16_t>((regs.Flags & ~::InterruptFlag) | (saved ? ::InterruptFlag : 0));
    // An int instruction turns interrupts off on entry, and a handler installed by a program
    // relies on that. For a vector that still points into the ROM segment the state is left as it
    // is.
    if (VectorAt(number).Segment != RomSegment) InterruptFlag = false;
    // A destructor puts the state back because a handler can leave by throwing ProgramEnded, which
    // would skip a plain assignment after the call.
    struct Restore {
        Machine& m;
        bool flag;
        ~Restore() { m.InterruptFlag = flag; }
    } restore{*this, saved};
    RunInterrupt(number, regs);
}

void Machine::Int21(Registers& r) {
    const uint8_t ah = HighByte(r.AX);
    // DOS runs with interrupts enabled.
    const bool savedIf = InterruptFlag;
    InterruptFlag = true;
    // DOS counts itself busy for the length of a function, but not for the
    // few it answers from its own variables.
    const bool counts = ah != 0x33 && ah != 0x50 && ah != 0x51 && ah != 0x62;
    if (counts) Poke8(InDosAddress(), static_cast<uint8_t>(Peek8(InDosAddress()) + 1));
    struct Restore {
        Machine& m;
        bool flag, counted;
        ~Restore() {
            m.InterruptFlag = flag;
            if (counted)
                m.Poke8(m.InDosAddress(), static_cast<uint8_t>(m.Peek8(m.InDosAddress()) - 1));
        }
    } restore{*this, savedIf, counts};

    // A Ctrl-Break seen since the last check, or a Ctrl-C that is the next
    // key in the keyboard buffer (DOS takes it from there), reaches int 23h
    // at the next call that checks: every call with BREAK=ON, else the
    // character I/O calls.
    const bool checks = BreakOn || (ah >= 0x01 && ah <= 0x0C);
    const bool ctrlC = checks && !BufferEmpty() && LowByte(BufferPeek()) == 0x03;
    if (ctrlC) BufferTake();
    if (checks && (BreakPending || ctrlC)) {
        BreakPending = false;
        ++BreakChecks;
        Registers copy = r;
        CallVector(0x23, copy);  // an iret from the program's handler: the call goes on
    }
    // DOS 2 knows no function above 57h: AL = 0 and nothing else.
    if (Config.DosMajor < 3 && ah > 0x57) {
        r.AX = MakeWord(ah, 0);
        return;
    }
    if (const DosFunction f = DosFunctions[ah]) return f(*this, r);
    DosError(r, ErrInvalidFunction);
}

namespace {

uint8_t AttributesOf(Machine& m, const std::string& dos) {
    // A missing entry means no attributes, and code that sets 0 erases the entry to match. The
    // host file's own permissions play no part.
    auto it = m.FileAttributes.find(dos);
    return it == m.FileAttributes.end() ? 0 : it->second;
}

uint8_t* DtaBytes(Machine& m) {
    // The host address is looked up at the first use and then kept. Code that moves the DTA must
    // renew or clear DtaHost along with Dta, as SetDta does, or searches would go on writing to
    // the old place.
    if (!m.DtaHost) m.DtaHost = m.Resolve(m.Dta.Segment, m.Dta.Offset);
    return m.DtaHost;
}

OpenFile* FileOf(Machine& m, uint16_t handle) {
    // Handles 0 to 4 are not in the map and give null as well, so functions that serve the
    // standard handles must deal with them before calling this.
    auto it = m.Files.find(handle);
    return it == m.Files.end() ? nullptr : &it->second;
}

// Resolves seg:off to a DOS path and an existing host file; reports errors.
bool Existing(Machine& m, Registers& r, uint16_t seg, uint16_t off, std::string& dos,
              std::string& host) {
    // On false the error is already in the registers and the caller just returns. The root of C:
    // has an empty path and counts as not found, since it names no file.
    const auto d = m.DosPathOf(m.ReadAsciiz(seg, off));
    if (!d || d->empty()) {
        m.DosError(r, ErrPathNotFound);
        return false;
    }
    dos = *d;
    const auto h = m.HostPath(dos, true);
    if (!h) {
        // DOS tells a missing file (2) from a missing directory (3). For A\B.TXT the part A is
        // looked up alone: if it is there the error is 2, else 3. A name without a backslash lies
        // in the root, so it gives 2.
        const size_t slash = dos.rfind('\\');
        const bool dirOk = slash == std::string::npos || m.HostPath(dos.substr(0, slash), true);
        m.DosError(r, dirOk ? ErrFileNotFound : ErrPathNotFound);
        return false;
    }
    host = *h;
    return true;
}

int NewHandle(Machine& m) {
    // The lowest free handle is given, as DOS does, so one just closed is the first to be used
    // again. When all fifteen are taken the result is -1, which callers report as too many open
    // files.
    for (uint16_t h = FirstHandle; h < MaxHandles; ++h)
        if (!m.Files.count(h)) return h;
    return -1;
}

void FillDta(Machine& m, const Search::Entry& e) {
    // Fills the part from byte 21 on, which the program reads. The bytes before it, with the
    // search's number, must survive from one FindNext to the next.
    uint8_t* d = DtaBytes(m);
    d[DtaAttribute] = e.Attribute;
    std::memcpy(d + DtaTime, &e.Time, 2);
    std::memcpy(d + DtaDate, &e.Date, 2);
    std::memcpy(d + DtaSize, &e.Size, 4);
    // Thirteen zero bytes and at most twelve characters copied over them, so the name always ends
    // in a zero: eight, the dot and three more just fit.
    std::memset(d + DtaName, 0, 13);
    std::memcpy(d + DtaName, e.Name.data(), std::min<size_t>(e.Name.size(), 12));
}

void SetDrive(Machine& m, Registers& r) {
    const uint8_t drive = LowByte(r.DX);
    if (drive == DriveC || (drive == DriveD && !m.Config.DriveDFolder.empty()))
        m.CurrentDrive = drive;
    // AL is the number of drives whether or not the change was accepted. A program finds out about
    // a refusal by asking for the current drive afterwards.
    r.AX = MakeWord(HighByte(r.AX), LastDrive);
}

void GetDrive(Machine& m, Registers& r) { r.AX = MakeWord(HighByte(r.AX), m.CurrentDrive); }

void SetDta(Machine& m, Registers& r) {
    m.Dta = FarPointer{r.DX, r.DS};
    m.DtaHost = m.Resolve(r.DS, r.DX);
}

void SetVector(Machine& m, Registers& r) { m.SetVectorAt(LowByte(r.AX), FarPointer{r.DX, r.DS}); }

void GetDate(Machine&, Registers& r) {
    // The date is fixed at 1 June 1994 even when the clock passes midnight. DH is the month and DL
    // the day. File dates in searches come from the host and have no tie to it.
    r.CX = 1994;
    r.DX = MakeWord(6, 1);
    r.AX = MakeWord(HighByte(r.AX), 3);  // Wednesday
}

void GetTime(Machine& m, Registers& r) {
    const uint32_t cs = m.TimeOfDayCs();
    const uint32_t s = cs / 100;
    // The clock counts hundredths since midnight. 4512345 is 45123 seconds and 45 hundredths, or
    // 12:32:03.45, giving CX=0C20h and DX=032Dh.
    r.CX = MakeWord(static_cast<uint8_t>(s / 3600), static_cast<uint8_t>(s / 60 % 60));
    r.DX = MakeWord(static_cast<uint8_t>(s % 60), static_cast<uint8_t>(cs % 100));
}

void SetTime(Machine& m, Registers& r) {
    const uint32_t cs =
        HighByte(r.CX) * 360000u + LowByte(r.CX) * 6000u + HighByte(r.DX) * 100u + LowByte(r.DX);
    m.Owner.SetTimeOfDayCs(cs);
    r.AX = MakeWord(HighByte(r.AX), 0);
}

void GetDta(Machine& m, Registers& r) {
    r.ES = m.Dta.Segment;
    r.BX = m.Dta.Offset;
}

void GetVersion(Machine& m, Registers& r) {
    // AL is the major and AH the minor version, the reverse of how it is written: DOS 3.10 gives
    // AX=0A03h.
    r.AX = MakeWord(m.Config.DosMinor, m.Config.DosMajor);
    r.BX = 0;
    r.CX = 0;
}

void BreakState(Machine& m, Registers& r) {
    if (LowByte(r.AX) == 0x00) r.DX = MakeWord(HighByte(r.DX), m.BreakOn ? 1 : 0);
    // With BREAK on, Int21 looks for a pending break at every call instead of just at functions
    // 01h to 0Ch. Subfunctions other than 0 and 1 change nothing and report no error.
    if (LowByte(r.AX) == 0x01) m.BreakOn = LowByte(r.DX) != 0;
}

void InDosAddress(Machine& m, Registers& r) {
    r.ES = DosDataSegment;
    // Gives the byte's place as segment and offset, so a resident program can read straight from
    // memory the count that Int21 keeps there.
    r.BX = static_cast<uint16_t>(m.InDosAddress() - DosDataSegment * 16u);
}

void GetVector(Machine& m, Registers& r) {
    const FarPointer v = m.VectorAt(LowByte(r.AX));
    r.ES = v.Segment;
    r.BX = v.Offset;
}

void FreeSpace(Machine& m, Registers& r) {
    if (LowByte(r.DX) > 5) return void(r.AX = 0xFFFF);  // drives A: to E:
    // 4 sectors of 512 bytes a cluster; a count that is no whole number of
    // such clusters is told exactly, as one sector a cluster of an odd size.
    const uint32_t free = m.Config.FreeDiskBytes;
    r.AX = 4;
    r.CX = 512;
    r.BX = static_cast<uint16_t>(std::min<uint32_t>(free / 2048u, 0xFFFF));
    if (free % 2048u != 0)
        for (uint32_t size = 1; size <= 0xFFFF; ++size)
            if (free % size == 0 && free / size <= 0xFFFF) {
                // The smallest sector size that divides the count and keeps the clusters within 16
                // bits wins. For 1000000 bytes that is 16, with 62500 clusters. If no size fits,
                // the values set above stay, rounded down to whole clusters.
                r.AX = 1;
                r.CX = static_cast<uint16_t>(size);
                r.BX = static_cast<uint16_t>(free / size);
                break;
            }
    r.DX = 0xFFFF;
}

void ChangeDirectory(Machine& m, Registers& r) {
    const auto d = m.DosPathOf(m.ReadAsciiz(r.DS, r.DX));
    const auto h = d ? m.HostPath(*d, true) : std::nullopt;
    if (!h || !fs::is_directory(*h)) return m.DosError(r, ErrPathNotFound);
    // CurrentDirD is kept without the drive prefix, since DosPathOf splits it into parts and adds
    // the prefix itself. The sizeof counts the ending zero, hence the minus one. Changing a
    // drive's directory does not make that drive current.
    if (d->rfind(DriveDPrefix, 0) == 0)
        m.CurrentDirD = d->substr(sizeof DriveDPrefix - 1);
    else
        m.CurrentDir = *d;
    m.DosOk(r);
}

}  // namespace

bool CloseFile(OpenFile& file, bool commit) {
    // A device has no host stream, so there is nothing to close and nothing that can fail.
    if (!file.File) return true;
    bool written = true;
    // The data has to be on the disk before the rename below. Otherwise a crash of the host could
    // leave the new name on an empty or partial file with the old one already gone.
    if (!file.TempPath.empty() && commit)
        written = std::fflush(file.File) == 0 && fsync(fileno(file.File)) == 0;
    // fclose stands first in the expression so that it runs even after a failed flush; the other
    // way round the stream would stay open.
    written = std::fclose(file.File) == 0 && written;
    file.File = nullptr;
    // An empty TempPath means an existing file was opened and written in place, so there is
    // nothing to rename.
    if (file.TempPath.empty()) return written || !commit;
    // Only a whole new file replaces the old one.
    const bool renamed =
        commit && written && std::rename(file.TempPath.c_str(), file.CommitTo.c_str()) == 0;
    // Reached when the data did not get out, the rename was refused or the caller wanted it
    // dropped. The old file, if there was one, is still whole. Dropping on purpose counts as
    // success.
    if (!renamed) unlink(file.TempPath.c_str());
    file.TempPath.clear();
    return renamed || !commit;
}

namespace {

// The data goes into a temporary file and takes the real name when CloseFile commits it. Until
// then other calls see the old file, or none. The refusals come before the write protection check,
// so a call that fails anyway raises no int 24h.
void Create(Machine& m, Registers& r) {
    const auto d = m.DosPathOf(m.ReadAsciiz(r.DS, r.DX));
    if (!d || d->empty()) return m.DosError(r, ErrPathNotFound);
    const size_t slash = d->rfind('\\');
    // The directory is checked by itself because HostPath, allowed to miss the last part, would
    // otherwise answer for both at once.
    if (slash != std::string::npos && !m.HostPath(d->substr(0, slash), true))
        return m.DosError(r, ErrPathNotFound);
    const auto host = m.HostPath(*d, false);
    if (!host) return m.DosError(r, ErrPathNotFound);
    // DOS does not create over a read-only, hidden or system file.
    if (fs::is_directory(*host) ||
        (fs::exists(*host) && (AttributesOf(m, *d) & (AttrReadOnly | AttrHidden | AttrSystem))))
        return m.DosError(r, ErrAccessDenied);
    const int handle = NewHandle(m);
    if (handle < 0) return m.DosError(r, ErrTooManyFiles);
    if (!m.CheckWritable(r)) return;
    const fs::path target(*host);
    // In the target's own folder, because a rename can replace a file in one step just within one
    // file system. The leading dot keeps it from having a DOS name.
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the real name over the X characters in place, so from here on temp is the
    // path to rename or remove.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return m.DosError(r, ErrAccessDenied);
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        close(fd);
        unlink(temp.c_str());
        return m.DosError(r, ErrAccessDenied);
    }
    // The new file gets the permissions an ordinary create would give it.
    const mode_t mask = umask(0);
    // The mask can be read just by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644 instead of the private 0600 that mkstemp gives.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m.Files[static_cast<uint16_t>(handle)] = OpenFile{f, *d, 2, false, *host, temp};
    // The attributes take effect now, not at the close, and replace those of an older file of the
    // name. A read-only file can still be written through this handle, since the attribute is
    // looked at when a file is opened.
    const auto attr = static_cast<uint8_t>(LowByte(r.CX) & AttrSettable);
    if (attr)
        m.FileAttributes[*d] = attr;
    else
        m.FileAttributes.erase(*d);
    r.AX = static_cast<uint16_t>(handle);
    m.DosOk(r);
}

// The file as the configured view shows it: a temporary file of what the
// view gives, or the file itself (also when it is too large to take into
// memory whole).
std::FILE* Viewed(
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>& view,
    const std::string& dos, std::FILE* f) {
    // Takes over the stream it is given: the caller must use the returned one, which is either the
    // same or a copy with the original closed. Both start at the beginning. The limit is 16 MB.
    constexpr long LargestViewed = 16L << 20;
    const bool small = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) <= LargestViewed;
    std::rewind(f);
    if (!small) return f;
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    const std::optional<std::string> shown = view(dos, bytes);
    std::FILE* copy = shown ? std::tmpfile() : nullptr;
    // No view for this file, no temporary file or a short write all fall back to the original. It
    // is closed further down, after the copy is complete, so a failure loses nothing.
    if (copy == nullptr || std::fwrite(shown->data(), 1, shown->size(), copy) != shown->size()) {
        if (copy) std::fclose(copy);
        std::rewind(f);
        return f;
    }
    std::fclose(f);
    std::rewind(copy);
    return copy;
}

void Open(Machine& m, Registers& r) {
    // The low three bits are the access: 0 read, 1 write, 2 both. The sharing bits above them are
    // dropped.
    const uint8_t mode = LowByte(r.AX) & 0x07;
    // A device name opens the device, in whatever directory it is given.
    const std::string raw = m.ReadAsciiz(r.DS, r.DX);
    if (!DriveAReady(m, r, raw)) return;
    // Leaves the part after the last separator or drive colon, and the next line cuts the
    // extension. C:\X\NAME.EXT is therefore tested as NAME.
    std::string name = Upper(raw.substr(
        raw.find_last_of("\\/:") == std::string::npos ? 0 : raw.find_last_of("\\/:") + 1));
    name = name.substr(0, name.find('.'));
    if (m.IsEmsDeviceName(name)) {
        const int handle = NewHandle(m);
        if (handle < 0) return m.DosError(r, ErrTooManyFiles);
        // A device entry has no stream. Whatever uses File must test Device or a null File first,
        // as Read, Write, Seek and CloseFile do.
        m.Files[static_cast<uint16_t>(handle)] = OpenFile{nullptr, name, mode, true, {}, {}};
        r.AX = static_cast<uint16_t>(handle);
        return m.DosOk(r);
    }
    std::string dos, host;
    if (!Existing(m, r, r.DS, r.DX, dos, host)) return;
    if (fs::is_directory(host)) return m.DosError(r, ErrAccessDenied);
    if (mode > 2) return m.DosError(r, 0x0C);  // invalid access code
    // Fallback files are shared originals outside the drive's folder, so they open for reading
    // alone, in line with the read-only attribute FindFirst shows for them.
    if (mode != 0 && m.FallbackFile(dos) == host) return m.DosError(r, ErrAccessDenied);
    if (mode != 0 && (AttributesOf(m, dos) & AttrReadOnly)) return m.DosError(r, ErrAccessDenied);
    const int handle = NewHandle(m);
    if (handle < 0) return m.DosError(r, ErrTooManyFiles);
    // "r+b" serves write-only opens as well, because "wb" would empty the file. That the handle
    // may not read is enforced by Mode in Read.
    std::FILE* f = std::fopen(host.c_str(), mode == 0 ? "rb" : "r+b");
    if (!f) return m.DosError(r, ErrAccessDenied);
    // Limited to read-only opens: a handle that can write must work on the real file, not on a
    // temporary copy that disappears at the close.
    if (mode == 0 && m.Config.ReadView) f = Viewed(m.Config.ReadView, dos, f);
    m.Files[static_cast<uint16_t>(handle)] = OpenFile{f, dos, mode, false, {}, {}};
    r.AX = static_cast<uint16_t>(handle);
    m.DosOk(r);
}

void Close(Machine& m, Registers& r) {
    OpenFile* f = FileOf(m, r.BX);
    if (!f) return m.DosError(r, ErrInvalidHandle);
    // A file that could not replace the old one (an immutable file of the
    // name) is not saved: DOS reports it as it does a file it cannot write.
    const bool saved = CloseFile(*f, true);
    // The handle becomes free even when saving failed. CloseFile has to come first, as f points
    // into the entry removed here.
    m.Files.erase(r.BX);
    if (!saved) return m.DosError(r, ErrAccessDenied);
    m.DosOk(r);
}

void Read(Machine& m, Registers& r) {
    // Standard input is at its end at once: zero bytes and no error. Keys are read through the
    // console functions.
    if (r.BX == 0) {
        r.AX = 0;
        return m.DosOk(r);
    }
    OpenFile* f = FileOf(m, r.BX);
    if (!f) return m.DosError(r, ErrInvalidHandle);
    if (f->Mode == 1) return m.DosError(r, ErrAccessDenied);
    // Through a buffer, byte by byte into memory: the transfer may run
    // across the edge of the program's image.
    std::vector<uint8_t> buffer(r.CX);
    const size_t got = f->File ? std::fread(buffer.data(), 1, r.CX, f->File) : 0;
    // The offset is kept to 16 bits, so a transfer that reaches the end of the segment goes on at
    // its start, as the processor's addressing does.
    for (size_t i = 0; i < got; ++i) *m.Resolve(r.DS, static_cast<uint16_t>(r.DX + i)) = buffer[i];
    // End of file is not an error: the count is simply smaller than the one asked for, and 0 once
    // nothing is left.
    r.AX = static_cast<uint16_t>(got);
    m.DosOk(r);
}

void Write(Machine& m, Registers& r) {
    if (r.BX == 1 || r.BX == 2) {
        const uint8_t* p = m.Resolve(r.DS, r.DX);
        for (uint16_t i = 0; i < r.CX; ++i) m.Teletype(p[i]);
        r.AX = r.CX;
        return m.DosOk(r);
    }
    OpenFile* f = FileOf(m, r.BX);
    if (!f) return m.DosError(r, ErrInvalidHandle);
    if (f->Mode == 0) return m.DosError(r, ErrAccessDenied);
    if (f->Device) {
        r.AX = 0;  // the device takes nothing
        return m.DosOk(r);
    }
    if (!RaiseWriteProtect(m, r, CritAreaData)) return;
    // Looked up again because an int 24h handler may have run in between and may call DOS, which
    // can change Files and leave the earlier pointer stale.
    f = FileOf(m, r.BX);
    // Writing no bytes sets the file's length to the current position, shorter or longer. The
    // buffered data must be flushed first, or it could be written after the cut.
    if (r.CX == 0) {
        std::fflush(f->File);
        if (::ftruncate(::fileno(f->File), std::ftell(f->File)) != 0)
            return m.DosError(r, ErrAccessDenied);
        r.AX = 0;
        return m.DosOk(r);
    }
    std::vector<uint8_t> buffer(r.CX);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = *m.Resolve(r.DS, static_cast<uint16_t>(r.DX + i));
    size_t room = buffer.size();
    if (m.Faults.DiskBytesLeft >= 0) {  // a full disk takes what fits: a short write
        // A negative DiskBytesLeft means no limit. With 100 bytes left and 512 to write, 100 are
        // written, AX is 100 and carry stays clear. The program has to compare AX with CX to see
        // that the disk is full.
        room = static_cast<size_t>(std::min<int64_t>(m.Faults.DiskBytesLeft, r.CX));
        m.Faults.DiskBytesLeft -= static_cast<int64_t>(room);
    }
    r.AX = static_cast<uint16_t>(std::fwrite(buffer.data(), 1, room, f->File));
    // Makes the data visible to other handles and to the host at once. C also asks for a flush or
    // a seek before a stream that was written is read.
    std::fflush(f->File);
    m.DosOk(r);
}

void Delete(Machine& m, Registers& r) {
    std::string dos, host;
    if (!Existing(m, r, r.DS, r.DX, dos, host)) return;
    if (fs::is_directory(host) || (AttributesOf(m, dos) & AttrReadOnly))
        return m.DosError(r, ErrAccessDenied);
    if (!m.CheckWritable(r)) return;
    std::error_code ec;
    fs::remove(host, ec);
    if (ec) return m.DosError(r, ErrAccessDenied);
    // Without this a later file of the same name would start with the deleted one's attributes.
    m.FileAttributes.erase(dos);
    m.DosOk(r);
}

void Seek(Machine& m, Registers& r) {
    const uint8_t al = LowByte(r.AX);
    OpenFile* f = FileOf(m, r.BX);
    if (!f) return m.DosError(r, ErrInvalidHandle);
    if (f->Device) {
        // A device has no position, so every seek on it succeeds and tells 0.
        r.AX = r.DX = 0;
        return m.DosOk(r);
    }
    // CX:DX is one 32-bit number. From the current position or the end it is signed, so FFFF:FFF0
    // goes back 16 bytes; from the start the same value is a position near 4 GB and is turned back
    // to unsigned below.
    const auto offset = static_cast<int32_t>(uint32_t(r.CX) << 16 | r.DX);
    const int whence = al == 0 ? SEEK_SET : al == 1 ? SEEK_CUR : al == 2 ? SEEK_END : -1;
    if (whence < 0) return m.DosError(r, ErrInvalidFunction);
    if (std::fseek(f->File, al == 0 ? static_cast<long>(static_cast<uint32_t>(offset)) : offset,
                   whence) != 0)
        return m.DosError(r, 0x19);
    const long at = std::ftell(f->File);
    r.AX = static_cast<uint16_t>(at);
    // The new position goes back in DX:AX. Seeking by 0 from the end is how programs learn a
    // file's length.
    r.DX = static_cast<uint16_t>(at >> 16);
    m.DosOk(r);
}

void Attributes(Machine& m, Registers& r) {
    const uint8_t al = LowByte(r.AX);
    std::string dos, host;
    if (!Existing(m, r, r.DS, r.DX, dos, host)) return;
    const bool dir = fs::is_directory(host);
    if (al == 0x00) {
        // A directory shows the directory bit and nothing else, even if attributes were stored
        // under its path.
        r.CX = dir ? AttrDirectory : AttributesOf(m, dos);
        r.AX = r.CX;
        return m.DosOk(r);
    }
    if (al != 0x01) return m.DosError(r, ErrInvalidFunction);
    // DOS does not let this call turn a file into a directory or label, nor change a directory.
    if (dir || (LowByte(r.CX) & (AttrVolume | AttrDirectory)))
        return m.DosError(r, ErrAccessDenied);
    if (!m.CheckWritable(r)) return;
    const auto attr = static_cast<uint8_t>(LowByte(r.CX) & AttrSettable);
    if (attr)
        m.FileAttributes[dos] = attr;
    else
        m.FileAttributes.erase(dos);
    m.DosOk(r);
}

void Ioctl(Machine& m, Registers& r) {
    const uint8_t al = LowByte(r.AX);
    // Standard handles have no OpenFile, so f is null for them and each use of f below has to test
    // standard or f first.
    const bool standard = r.BX <= 4;
    const OpenFile* f = standard ? nullptr : FileOf(m, r.BX);
    if (!standard && !f) return m.DosError(r, ErrInvalidHandle);
    const bool device = standard || f->Device;
    switch (al) {
        case 0x00:  // device information
            // Bit 7 marks a device. For a file it is clear and the low bits are the drive, so a
            // file answers 2 even if it was opened on D:.
            r.DX = standard ? 0x80D3 : f->Device ? EmsDeviceInfo : DriveC;
            return m.DosOk(r);
        case 0x07:  // output status: ready
            r.AX = MakeWord(HighByte(r.AX), 0xFF);
            return m.DosOk(r);
        case 0x0A:  // is the handle remote: bit 15 of DX; only the EMS device can be
            // Bit 15 means something else here than in the device information word, so it is
            // masked out: C080h becomes 4080h. The next line sets it when the configuration makes
            // the memory manager's device remote.
            r.DX = device ? (standard ? 0x80D3 : EmsDeviceInfo) & 0x7FFF : 0;
            if (f && f->Device && m.Config.EmsRemote) r.DX |= 0x8000;
            return m.DosOk(r);
        default: return m.DosError(r, ErrInvalidFunction);
    }
}

void CurrentDirectory(Machine& m, Registers& r) {
    // DL counts from 1 and 0 means the current drive, so 3 asks for C:, which is drive 2 inside.
    const uint8_t drive =
        LowByte(r.DX) == 0 ? m.CurrentDrive : static_cast<uint8_t>(LowByte(r.DX) - 1);
    if (drive != DriveC && (drive != DriveD || m.Config.DriveDFolder.empty()))
        return m.DosError(r, ErrInvalidDrive);
    const std::string& dir = drive == DriveC ? m.CurrentDir : m.CurrentDirD;
    uint8_t* out = m.Resolve(r.DS, r.SI);
    // The caller's buffer is 64 bytes by DOS's rule, so 63 characters and the ending zero. The
    // path has no drive letter and no leading backslash; the root is an empty string.
    const size_t n = std::min<size_t>(dir.size(), 63);
    std::memcpy(out, dir.data(), n);
    out[n] = 0;
    m.DosOk(r);
}

void Terminate(Machine& m, Registers& r) {
    const uint8_t al = LowByte(r.AX);
    // Files still open are saved as if the program had closed them, so one made with Create gets
    // its real name here. A failed save goes unreported, as there is no call left to tell it to.
    for (auto& [handle, file] : m.Files) CloseFile(file, true);
    m.Files.clear();
    m.FreeBlocksOf(m.CurrentPsp);
    m.Exit = al;
    throw ProgramEnded{al, ""};
}

void FindFirst(Machine& m, Registers& r) {
    // The whole listing is made here and stored under a number that goes into the DTA; FindNext
    // just steps through it. Files made or deleted during the search therefore do not change what
    // it returns.
    const std::string raw = m.ReadAsciiz(r.DS, r.DX);
    const auto d = m.DosPathOf(raw);
    if (!d) return m.DosError(r, ErrPathNotFound);
    const size_t slash = d->rfind('\\');
    const std::string dir = slash == std::string::npos ? "" : d->substr(0, slash);
    const std::string pattern = slash == std::string::npos ? *d : d->substr(slash + 1);
    const auto hostDir = m.HostPath(dir, true);
    if (!hostDir || !fs::is_directory(*hostDir)) return m.DosError(r, ErrPathNotFound);
    // The mask adds kinds to the plain files and does not filter them. With 10h, directories join
    // and a hidden file is still left out, as its 02h is not in the mask.
    const uint8_t mask = LowByte(r.CX);
    const std::string tmpl = Template(pattern);
    Search s;
    if (mask == AttrVolume) {
        // The volume label, alone; only in the root.
        if (!m.Config.VolumeLabel.empty() && dir.empty())
            s.Entries.push_back({Upper(m.Config.VolumeLabel).substr(0, 11), AttrVolume, 0, 0, 0});
    } else {
        std::error_code ec;
        std::vector<Search::Entry> found;
        for (const auto& e : fs::directory_iterator(*hostDir, ec)) {
            const std::string name = DosNameOfHost(e.path().filename().string());
            if (name.empty() || !Matches(tmpl, Template(name))) continue;
            // Must be spelled as DosPathOf would spell it, since it is the key into
            // FileAttributes.
            const std::string dosPath = dir.empty() ? name : dir + "\\" + name;
            const bool isDir = e.is_directory();
            const uint8_t attr = isDir ? AttrDirectory : AttributesOf(m, dosPath);
            // Normal, read-only and archive files always match; hidden,
            // system and directory entries only when the mask has them.
            if (attr & ~mask & (AttrHidden | AttrSystem | AttrDirectory)) continue;
            Search::Entry entry{name, attr, 0, 0, 0};
            DosStamp(e.path(), entry.Time, entry.Date);
            if (!isDir) entry.Size = static_cast<uint32_t>(e.file_size(ec));
            found.push_back(entry);
        }
        if (dir.empty())
            for (const auto& [fallbackName, host] : m.Config.FallbackFiles) {
                const std::string name = DosNameOfHost(fallbackName);
                if (!Matches(tmpl, Template(name)) || !fs::is_regular_file(host, ec)) continue;
                // A file in the drive's own folder hides the fallback of the same name, the same
                // choice HostPath makes when the file is opened.
                if (std::any_of(found.begin(), found.end(),
                                [&](const Search::Entry& e) { return e.Name == name; }))
                    continue;
                Search::Entry entry{name, AttrReadOnly, 0, 0, 0};
                DosStamp(host, entry.Time, entry.Date);
                entry.Size = static_cast<uint32_t>(fs::file_size(host, ec));
                found.push_back(entry);
            }
        // The host lists a folder in no fixed order; sorting by name gives the same sequence each
        // time.
        std::sort(found.begin(), found.end(),
                  [](const Search::Entry& a, const Search::Entry& b) { return a.Name < b.Name; });
        s.Entries = std::move(found);
    }
    if (s.Entries.empty()) return m.DosError(r, ErrNoMoreFiles);
    const uint32_t id = m.NextSearchId++;
    uint8_t* dta = DtaBytes(m);
    dta[DtaDrive] = DriveC + 1;
    std::memcpy(dta + DtaTemplate, tmpl.data(), 11);
    dta[DtaMask] = mask;
    // Because the number travels in the DTA, a program can run several searches at once with a DTA
    // for each, or copy one away and bring it back.
    std::memcpy(dta + DtaSearchId, &id, 4);
    // The first entry is copied out before the search is moved into the map, and Next starts at 1
    // so that FindNext does not give it again.
    FillDta(m, s.Entries[0]);
    s.Next = 1;
    m.Searches[id] = std::move(s);
    r.AX = 0;
    m.DosOk(r);
}

void FindNext(Machine& m, Registers& r) {
    uint32_t id = 0;
    std::memcpy(&id, DtaBytes(m) + DtaSearchId, 4);
    auto it = m.Searches.find(id);
    // An unknown number and a finished search look the same to the program. Next stays at the end,
    // so asking again gives the same answer.
    if (it == m.Searches.end() || it->second.Next >= it->second.Entries.size())
        return m.DosError(r, ErrNoMoreFiles);
    FillDta(m, it->second.Entries[it->second.Next++]);
    r.AX = 0;
    m.DosOk(r);
}

void Rename(Machine& m, Registers& r) {
    std::string dos, host;
    if (!Existing(m, r, r.DS, r.DX, dos, host)) return;
    const auto to = m.DosPathOf(m.ReadAsciiz(r.ES, r.DI));
    if (!to || to->empty()) return m.DosError(r, ErrPathNotFound);
    const auto toHost = m.HostPath(*to, false);
    if (!toHost) return m.DosError(r, ErrPathNotFound);
    // DOS refuses a target that exists, while the host's rename would silently replace it, so this
    // must come first.
    if (fs::exists(*toHost)) return m.DosError(r, ErrAccessDenied);
    if (!m.CheckWritable(r)) return;
    std::error_code ec;
    fs::rename(host, *toHost, ec);
    if (ec) return m.DosError(r, ErrAccessDenied);
    if (auto it = m.FileAttributes.find(dos); it != m.FileAttributes.end()) {
        // The attributes are keyed by path and have to move with the file. They move after the
        // rename has succeeded, so a failure leaves them with the old name.
        m.FileAttributes[*to] = it->second;
        m.FileAttributes.erase(dos);
    }
    m.DosOk(r);
}

}  // namespace

// The index is the function number from AH. A function added here gets its InDOS counting and
// break check from Int21 and must end with DosOk, DosError or its own registers.
void AddDosFileFunctions(DosFunctionTable& t) {
    t[0x0E] = SetDrive;
    t[0x19] = GetDrive;
    t[0x1A] = SetDta;
    t[0x25] = SetVector;
    t[0x2A] = GetDate;
    t[0x2C] = GetTime;
    t[0x2D] = SetTime;
    t[0x2F] = GetDta;
    t[0x30] = GetVersion;
    t[0x33] = BreakState;
    t[0x34] = InDosAddress;
    t[0x35] = GetVector;
    t[0x36] = FreeSpace;
    t[0x3B] = ChangeDirectory;
    t[0x3C] = Create;
    t[0x3D] = Open;
    t[0x3E] = Close;
    t[0x3F] = Read;
    t[0x40] = Write;
    t[0x41] = Delete;
    t[0x42] = Seek;
    t[0x43] = Attributes;
    t[0x44] = Ioctl;
    t[0x47] = CurrentDirectory;
    t[0x4C] = Terminate;
    t[0x4E] = FindFirst;
    t[0x4F] = FindNext;
    t[0x56] = Rename;
}

}  // namespace sim

// ---------------------------------------------------------------------------
// Attributes as the tests set and read them.

void sim::SimPc::SetAttributes(const std::string& dosName, uint8_t attributes) {
    // Sets the map directly: no write protection check, no limit to the settable bits, and the
    // file need not exist. A name that gives no DOS path is ignored.
    Machine& m = SimAccess::Of(*this);
    const auto d = m.DosPathOf(dosName);
    if (!d) return;
    if (attributes)
        m.FileAttributes[*d] = attributes;
    else
        m.FileAttributes.erase(*d);
}

uint8_t sim::SimPc::Attributes(const std::string& dosName) const {
    const Machine& m = SimAccess::Of(*this);
    // The name goes through the same path rules as a program's, so it may be in any case and is
    // relative to the machine's current drive and directory at this moment.
    const auto d = m.DosPathOf(dosName);
    if (!d) return 0;
    auto it = m.FileAttributes.find(*d);
    return it == m.FileAttributes.end() ? 0 : it->second;
}
