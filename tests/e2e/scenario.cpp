#include "tests/e2e/scenario.h"

#include "payload/payload_format.h"
#include "payload/payload_key.h"
#include "tests/support/filler.h"
#include "tools/orvex-pack/pack_area.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace e2e {

namespace {

const char kInstallerName[] = "orvex-patch.exe";
const char kDriverLog[] = "C:\\orvex-e2e\\boxes.log";
constexpr int kDriverTimeoutSeconds = 60;
constexpr int kWineTimeoutSeconds = 100;  // the driver's limit plus Wine's start

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scenario cut short (a test timeout) cannot unmount its small file
// systems; the next scenario of that name unmounts what is left below its
// prefix before it removes the prefix, which a mount would keep busy.
void UnmountLeftovers(const std::string& prefix) {
    std::ifstream mounts("/proc/mounts");
    std::string source, target, rest;
    std::vector<std::string> left;
    while (mounts >> source >> target && std::getline(mounts, rest)) {
        std::string path;  // /proc/mounts writes blanks in octal
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (target[i] == '\\' && i + 3 < target.size()) {
                path += static_cast<char>(std::stoi(target.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += target[i];
            }
        }
        if (source == "orvex-e2e" && path.compare(0, prefix.size() + 1, prefix + "/") == 0) left.push_back(path);
    }
    // Innermost first.
    std::sort(left.rbegin(), left.rend());
    for (const std::string& path : left) Shell("umount " + Quote(path) + " >/dev/null 2>&1");
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields.push_back(field);
            field.clear();
        } else if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            field += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

std::string WinePath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

}  // namespace

bool operator==(const Box& a, const Box& b) { return a.caption == b.caption && a.texts == b.texts; }

void PrintTo(const Box& box, std::ostream* out) {
    *out << "{\"" << box.caption << "\":";
    for (const auto& t : box.texts) *out << " \"" << t << "\"";
    *out << "}";
}

const char kPickerTitle[] = "Orvex was not found. Select the folder where Orvex is installed.";

bool operator==(const Picker& a, const Picker& b) {
    return a.caption == b.caption && a.folder == b.folder && a.boxesBefore == b.boxesBefore;
}

void PrintTo(const Picker& picker, std::ostream* out) {
    *out << "{picker \"" << picker.caption << "\" answered \"" << picker.folder << "\" after "
         << picker.boxesBefore << " boxes}";
}

Box NotFoundBox() { return {"Patch search error.", {"Orvex not found."}}; }
Box NoInstallationBox() { return {"Patch search error.", {"This folder holds no Orvex installation."}}; }
Box ConfirmationBox() { return {"", {"I am found game Orvex.", " And I am going to install patch."}}; }
Box CompletedBox() { return {"My congratulations!", {"Orvex patch completed."}}; }
Box NotCompletedBox(int failed, int attempted) {
    return {"Patch error.", {"Orvex patch was not completed: " + std::to_string(failed) + " of " +
                             std::to_string(attempted) + " changes failed."}};
}
Box FailureBox(const std::string& path, const std::string& reason) {
    return {"Patch error.", {"Cannot change " + path + ": " + reason}};
}
Box HeldBox(const std::string& path) {
    return {"Patch error.", {path + " is in use by another program. Close Orvex and choose Retry, or Cancel to "
                                    "skip this change."}};
}

Scenario::Scenario() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names; the prefix is one folder.
    for (char& c : name_) {
        if (c == '/') c = '_';
    }
    prefix_ = std::string(ORVEX_BUILD_ROOT) + "/e2e-" + name_;
    root_ = prefix_ + "/orvex-e2e";
    UnmountLeftovers(prefix_);
    fs::remove_all(prefix_);
    // One headless prefix is made (once, under the script's lock) as the
    // template of every scenario; a plain copy of it is then much quicker
    // than making each scenario's prefix from scratch.
    const std::string templ = std::string(ORVEX_BUILD_ROOT) + "/e2e-template";
    if (Shell(Quote(std::string(ORVEX_SOURCE_DIR) + "/scripts/wine-prefix") + " " + Quote(templ) + " >>" +
              Quote(templ + ".log") + " 2>&1 </dev/null") != 0 ||
        Shell("cp -a " + Quote(templ) + " " + Quote(prefix_)) != 0) {
        ADD_FAILURE() << "cannot make the prefix " << prefix_;
        return;
    }
    SeparateFromHostHome();
    fs::create_directories(root_);
    // A persistent server for the scenario, with its output in a file: a
    // server that inherits a pipe would keep it open.
    serverStarted_ = Shell(". " + Quote(std::string(ORVEX_SOURCE_DIR) + "/scripts/wine-env") + " && WINEPREFIX=" +
                           Quote(prefix_) + " wineserver -p >" + Quote(root_ + "/wineserver.log") +
                           " 2>&1 </dev/null") == 0;
    if (!serverStarted_) ADD_FAILURE() << "cannot start wineserver for " << prefix_;
}

// Wine links the user's shell folders (the desktop among them) to the
// host's home; a template made before scripts/wine-prefix replaced them may
// still have the links. The installer searches the desktop, so each
// scenario's are plain folders of its own.
void Scenario::SeparateFromHostHome() {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(fs::path(prefix_) / "drive_c" / "users", ec)) {
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(user.path(), inner)) {
            if (!entry.is_symlink()) continue;
            std::error_code fix;
            fs::remove(entry.path(), fix);
            fs::create_directory(entry.path(), fix);
        }
    }
}

Scenario::~Scenario() {
    if (serverStarted_) {
        Shell("WINEPREFIX=" + Quote(prefix_) + " wineserver -k >/dev/null 2>&1 </dev/null");
        Shell("WINEPREFIX=" + Quote(prefix_) + " wineserver -w >/dev/null 2>&1 </dev/null");
    }
    for (const std::string& mount : mounts_) {
        if (Shell("umount " + Quote(mount) + " >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "cannot unmount %s\n", mount.c_str());
        }
    }
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "scenario prefix kept for inspection: %s\n", prefix_.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(prefix_, ec);
    }
}

std::string Scenario::HostPath(const std::string& windowsPath) const {
    std::string p = WinePath(windowsPath);
    if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'c' || p[1] != ':') {
        ADD_FAILURE() << "scenario paths are on drive C: " << windowsPath;
        return prefix_ + "/invalid";
    }
    // Each component takes the letter case of an existing entry, as the
    // installer's case-blind file system would.
    fs::path host = fs::path(prefix_) / "drive_c";
    std::stringstream parts(p.substr(2));
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (part.empty()) continue;
        std::string match = part;
        std::error_code ec;
        if (fs::is_directory(host, ec)) {
            for (const auto& e : fs::directory_iterator(host, ec)) {
                if (Lower(e.path().filename().string()) == Lower(part)) {
                    match = e.path().filename().string();
                    break;
                }
            }
        }
        host /= match;
    }
    return host.string();
}

Scenario& Scenario::GameFolder(const std::string& windowsFolder) {
    gameFolder_ = WinePath(windowsFolder);
    if (gameFolder_.back() != '\\') gameFolder_ += '\\';
    return *this;
}

Scenario& Scenario::GameFile(const std::string& relative, const std::string& content) {
    WriteAll(HostPath(gameFolder_ + relative), content);
    return *this;
}

Scenario& Scenario::WindowsFile(const std::string& windowsPath, const std::string& content) {
    WriteAll(HostPath(windowsPath), content);
    return *this;
}

Scenario& Scenario::Shortcut(const std::string& belowWindows, const std::string& target) {
    return ShortcutIn("C:\\windows\\" + belowWindows, target);
}

Scenario& Scenario::InstallerFolder(const std::string& windowsFolder) {
    installerFolder_ = WinePath(windowsFolder);
    if (installerFolder_.back() != '\\') installerFolder_ += '\\';
    return *this;
}

Scenario& Scenario::Pick(const std::string& windowsFolder) {
    picks_.push_back(WinePath(windowsFolder));
    return *this;
}

Scenario& Scenario::ShortcutIn(const std::string& windowsFolder, const std::string& target) {
    std::string folder = WinePath(windowsFolder);
    if (folder.back() != '\\') folder += '\\';
    fs::create_directories(HostPath(folder));
    std::string link = folder + "Orvex.lnk";
    Wine({std::string(ORVEX_E2E_HELPERS) + "/e2e-shortcut.exe", link,
          target.empty() ? gameFolder_ + "orvex.exe" : target},
         "make " + link);
    return *this;
}

Scenario& Scenario::Payload(const std::string& name, const std::string& content) {
    payload_.emplace_back(name, content);
    return *this;
}

Scenario& Scenario::RawEntryName(std::size_t index, const std::string& name) {
    rawNames_[index] = name;
    return *this;
}

Scenario& Scenario::DamageArea(std::size_t offset, const std::string& bytes) {
    damage_.emplace_back(offset, bytes);
    return *this;
}

Scenario& Scenario::AllInBlock() {
    allInBlock_ = true;
    return *this;
}

Scenario& Scenario::EditInstaller(std::function<void(std::string&, std::size_t)> edit) {
    edits_.push_back(std::move(edit));
    return *this;
}

Scenario& Scenario::Unfilled() {
    unfilled_ = true;
    return *this;
}

Scenario& Scenario::Installer(const std::string& hostPath) {
    installer_ = hostPath;
    return *this;
}

Scenario& Scenario::Cancel() {
    cancel_ = true;
    return *this;
}

Scenario& Scenario::StartIn(const std::string& windowsFolder) {
    startIn_ = WinePath(windowsFolder);
    return *this;
}

Scenario& Scenario::Hold(const std::string& windowsPath) {
    held_.push_back(WinePath(windowsPath));
    return *this;
}

Scenario& Scenario::Release() {
    held_.clear();
    return *this;
}

Scenario& Scenario::Answers(const std::vector<std::string>& answers) {
    answers_ = answers;
    return *this;
}

Scenario& Scenario::SmallFolder(const std::string& relative, std::size_t bytes) {
    std::string host = HostPath(gameFolder_ + relative);
    fs::create_directories(host);
    // tmpfs takes whole pages; mounting needs root (the tests run as root).
    if (Shell("mount -t tmpfs -o size=" + std::to_string(bytes) + " orvex-e2e " + Quote(host) + " >>" +
              Quote(root_ + "/mount.log") + " 2>&1") != 0) {
        ADD_FAILURE() << "cannot mount a small file system at " << host << "; see " << root_ << "/mount.log";
        return *this;
    }
    mounts_.push_back(host);
    return *this;
}

Scenario& Scenario::PreferNativeDll(const std::string& name) {
    dllOverrides_ += ";" + name + "=n,b";
    return *this;
}

std::string Scenario::Describe(unsigned code) {
    const std::string out = "C:\\orvex-e2e\\describe.txt";
    fs::create_directories(fs::path(HostPath(out)).parent_path());
    Wine({std::string(ORVEX_E2E_HELPERS) + "/e2e-driver.exe", "--describe", out, std::to_string(code)},
         "describe error " + std::to_string(code));
    std::string text = ReadAll(HostPath(out));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) ADD_FAILURE() << "the platform has no description of error " << code;
    return text;
}

bool Scenario::Wine(const std::vector<std::string>& args, const std::string& what) {
    std::string command = ". " + Quote(std::string(ORVEX_SOURCE_DIR) + "/scripts/wine-env") +
                          " && WINEDLLOVERRIDES=\"$WINEDLLOVERRIDES\"" + Quote(dllOverrides_) +
                          " WINEPREFIX=" + Quote(prefix_) + " timeout " +
                          std::to_string(kWineTimeoutSeconds) + " wine";
    for (const auto& a : args) command += " " + Quote(a);
    command += " >>" + Quote(root_ + "/wine.out") + " 2>>" + Quote(root_ + "/wine.err") + " </dev/null";
    int code = Shell(command);
    if (code != 0) ADD_FAILURE() << "cannot " << what << " (wine exit " << code << "); see " << root_;
    return code == 0;
}

bool Scenario::BuildInstaller(const std::string& target) {
    fs::create_directories(fs::path(target).parent_path());
    if (!installer_.empty()) {
        std::error_code ec;
        fs::copy_file(installer_, target, fs::copy_options::overwrite_existing, ec);
        if (ec) ADD_FAILURE() << "cannot copy " << installer_ << ": " << ec.message();
        return !ec;
    }
    if (unfilled_) {
        fs::copy_file(ORVEX_INSTALLER_EXE, target, fs::copy_options::overwrite_existing);
        return true;
    }
    std::string command = Quote(ORVEX_PACK_EXE) + " pack" + (allInBlock_ ? " --block" : "") + " --stub " +
                          Quote(ORVEX_INSTALLER_EXE) + " -o " + Quote(target);
    fs::create_directories(root_ + "/payload");
    for (std::size_t i = 0; i < payload_.size(); ++i) {
        std::string file = root_ + "/payload/" + std::to_string(i);
        WriteAll(file, payload_[i].second);
        std::string name = rawNames_.count(i) ? "raw" + std::to_string(i) : payload_[i].first;
        command += " " + Quote(name + "=" + file);
    }
    command += " >" + Quote(root_ + "/pack.log") + " 2>&1";
    if (Shell(command) != 0) {
        ADD_FAILURE() << "orvex-pack failed: " << ReadAll(root_ + "/pack.log");
        return false;
    }
    if (rawNames_.empty() && damage_.empty() && edits_.empty()) return true;

    std::string exe = ReadAll(target);
    orvexpack::Bytes bytes(exe.begin(), exe.end());
    orvexpack::FoundArea area = orvexpack::ReadArea(bytes, ORVEX_PAYLOAD_KEY_TEXT);
    if (area.state != orvexpack::AreaState::kFilled) {
        ADD_FAILURE() << "packed installer has no readable area";
        return false;
    }
    std::size_t pos = area.offset;
    for (std::size_t i = 0; i < area.entries.size(); ++i) {
        auto raw = rawNames_.find(i);
        if (raw != rawNames_.end()) {
            std::memset(&exe[pos], 0, 20);
            std::memcpy(&exe[pos], raw->second.data(), std::min<std::size_t>(raw->second.size(), 20));
        }
        pos += 24 + area.entries[i].data.size();
    }
    if (!rawNames_.empty()) {
        std::memset(&exe[area.offset + payload::kIntegrityOffset], payload::kFiller, sizeof(payload::PayloadIntegrity));
    }
    for (const auto& [offset, bytes] : damage_) exe.replace(area.offset + offset, bytes.size(), bytes);
    for (const auto& edit : edits_) edit(exe, area.offset);
    WriteAll(target, exe);
    return true;
}

Scenario& Scenario::KillWhen(const std::string& windowsPath, std::uint64_t bytes) {
    killArgs_ = {"--kill-when", WinePath(windowsPath), std::to_string(bytes)};
    return *this;
}

Scenario& Scenario::KillWhenGone(const std::string& windowsPath) {
    killArgs_ = {"--kill-when-gone", WinePath(windowsPath)};
    return *this;
}

Scenario& Scenario::Args(const std::string& arguments) {
    driverArgs_.insert(driverArgs_.end(), {"--args", arguments});
    return *this;
}

Scenario& Scenario::ReleaseWhen(const std::string& windowsPath, const std::string& text) {
    driverArgs_.insert(driverArgs_.end(), {"--release-when", windowsPath, text});
    return *this;
}

Scenario& Scenario::WatchWindows() {
    driverArgs_.push_back("--windows");
    return *this;
}

std::vector<std::string> Scenario::LogLines(const std::string& windowsPath) const {
    std::vector<std::string> lines;
    std::stringstream text(ReadAll(HostPath(windowsPath)));
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "  seconds.milliseconds  text"
        std::size_t time = line.find_first_not_of(' ');
        std::size_t gap = line.find("  ", time);
        lines.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
    }
    return lines;
}

Scenario& Scenario::KillAfter(unsigned afterMs) {
    killArgs_ = {"--kill-after", std::to_string(afterMs)};
    return *this;
}

Outcome Scenario::Run() {
    Outcome outcome;
    if (!serverStarted_) return outcome;
    if (!fs::exists(ORVEX_INSTALLER_EXE) || !fs::exists(std::string(ORVEX_E2E_HELPERS) + "/e2e-driver.exe")) {
        ADD_FAILURE() << "build both trees first (make build): " << ORVEX_INSTALLER_EXE;
        return outcome;
    }
    const std::string installer = installerFolder_ + kInstallerName;
    if (!BuildInstaller(HostPath(installer))) return outcome;
    fs::create_directories(fs::path(HostPath(kDriverLog)).parent_path());
    std::vector<std::string> args = {std::string(ORVEX_E2E_HELPERS) + "/e2e-driver.exe", kDriverLog,
                                     installer, "--timeout", std::to_string(kDriverTimeoutSeconds)};
    if (cancel_) args.push_back("--cancel");
    for (const std::string& folder : picks_) {
        args.push_back("--pick");
        args.push_back(folder);
    }
    for (const std::string& path : held_) {
        args.push_back("--hold");
        args.push_back(path);
    }
    if (!answers_.empty()) {
        std::string list;
        for (const std::string& answer : answers_) list += (list.empty() ? "" : ",") + answer;
        args.push_back("--answers");
        args.push_back(list);
    }
    if (!startIn_.empty()) {
        fs::create_directories(HostPath(startIn_));
        args.push_back("--cwd");
        args.push_back(startIn_);
    }
    args.insert(args.end(), killArgs_.begin(), killArgs_.end());
    killArgs_.clear();
    args.insert(args.end(), driverArgs_.begin(), driverArgs_.end());
    Wine(args, "run the driver");

    outcome.log = ReadAll(HostPath(kDriverLog));
    std::stringstream lines(outcome.log);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = SplitTabs(line);
        if (f[0] == "box" && f.size() >= 2) {
            outcome.boxes.push_back({f[1], std::vector<std::string>(f.begin() + 2, f.end())});
        } else if (f[0] == "picker" && (f.size() == 2 || f.size() == 3)) {
            outcome.pickers.push_back({f[1], f.size() == 3 ? f[2] : "", outcome.boxes.size()});
        } else if (f[0] == "exit" && f.size() == 2) {
            outcome.exitCode = std::atoi(f[1].c_str());
        } else if (f[0] == "timeout") {
            outcome.timedOut = true;
        } else if (f[0] == "killed") {
            outcome.killed = true;
        } else if (f[0] == "window" && f.size() == 3) {
            outcome.windows.push_back(f[1] + ": " + f[2]);
        } else {
            ADD_FAILURE() << "driver: " << line;
        }
    }
    if (outcome.timedOut) ADD_FAILURE() << "the installer did not end; boxes so far:\n" << outcome.log;
    return outcome;
}

Files Scenario::FilesIn(const std::string& windowsFolder) const {
    Files files;
    fs::path base = HostPath(windowsFolder);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(base, ec)) {
        if (!e.is_regular_file()) continue;
        std::string relative = WinePath(fs::relative(e.path(), base).string());
        files[Lower(relative)] = ReadAll(e.path());
    }
    return files;
}

Files Scenario::GameFiles() const { return FilesIn(gameFolder_); }

bool Scenario::Exists(const std::string& windowsPath) const { return fs::exists(HostPath(windowsPath)); }

::testing::AssertionResult SameFiles(const Files& actual, const Files& expected) {
    Files want;
    for (const auto& [name, content] : expected) want[Lower(WinePath(name))] = content;
    std::ostringstream why;
    for (const auto& [name, content] : want) {
        auto it = actual.find(name);
        if (it == actual.end()) {
            why << "\n  missing: " << name;
        } else if (it->second != content) {
            std::size_t at = 0;
            while (at < content.size() && at < it->second.size() && content[at] == it->second[at]) ++at;
            why << "\n  differs: " << name << " (" << it->second.size() << " bytes, expected " << content.size()
                << ", first difference at offset " << at << ")";
        }
    }
    for (const auto& [name, content] : actual) {
        if (want.count(name) == 0) why << "\n  unexpected: " << name << " (" << content.size() << " bytes)";
    }
    if (why.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "files differ:" << why.str();
}

Files With(Files files, const Files& more) {
    for (const auto& [name, content] : more) files[name] = content;
    return files;
}

const Files& SmallGame() {
    static const Files game = {
        {"orvex.exe", "MZ original game executable"},
        {"Orvex.ini", "[dirhd]\r\nc:\\games\\orvex\r\n[path]\r\nmessage.dat         hd:\r\n"},
        {"multigen.dat", ""},
    };
    return game;
}

const Files& QuietPatch() {
    static const Files patch = {
        {"patch.ini", "[work]\r\n"},
        {"patch.dat", ""},
        {"orvex.exe", "MZ patched executable"},
    };
    return patch;
}

std::string Bytes(std::size_t n, unsigned seed) { return filler::Bytes(n, seed, 3); }

}  // namespace e2e
