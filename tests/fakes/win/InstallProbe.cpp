// Looks at and changes an installation of the program in the Wine prefix it runs in, for the
// installer tests, which run each scenario in a prefix of its own (a machine's registry,
// services and windows cannot be seen from another prefix). Prints one line per fact.
//
//   InstallProbe state
//     service missing | service <running|stopped|other> <pid> <start type> <type>|<command line>
//     exe missing | exe present
//     staged <count of staged copies (Tvx*.tmp) in the install folder>
//     folder <install|startmenu> present|missing|file
//     link <startmenu|desktop|startup> missing | link <name> <target>|<arguments>|<description>
//     entry <wow|plain> missing | entry <wow|plain> <value>=<text> (one line per value; a value
//       that is not REG_SZ with its terminating null shows "<value>=!bad")
//     flag just_installed 0|1 (machine-wide settings)
//   InstallProbe settings <user|machine> [name=value ...]   changes settings.conf (proxy_mode,
//     proxy_host, proxy_port, just_updated, just_update_failed, just_installed; any other name
//     is a key of its own such as "control_server"), then prints
//     "flag just_updated|just_update_failed|just_installed 0|1"
//   InstallProbe install-service <program>   TorvixService for "<program>" --service, started
//   InstallProbe watch-mutex <name> <seconds>   "mutex seen" once the named mutex exists,
//     "mutex never" when it did not within the time
//   InstallProbe wait-service <running|stopped|missing> <seconds>   "reached" or "timeout"
//   InstallProbe wait-flag-cleared <seconds>   until "just_installed" is gone: "cleared"/"timeout"
//   InstallProbe close-info <seconds> <message> [message ...]   waits for a shown top-level
//     window titled "Torvix..." of another process whose message is one of these, prints
//     "info <its message>" and closes it; "info none" on time-out
//   InstallProbe hold <file> <held marker> <release marker> [share]
//     opens <file> for reading (sharing reading only, or nothing with "none"), writes the held
//     marker, holds it until the release marker exists (at most 120 s)
//   InstallProbe install-refused-entry   InstallProgram where no Uninstall parent opens:
//     "install 0|1"
//   InstallProbe start <seconds> <program> <arguments>   starts the program and waits until its
//     window takes input: "started <process id>" or "start failed <error>"
//   InstallProbe process <process id>   "process running" or "process gone"
//   InstallProbe run-uninstall-string   starts the registered UninstallString as it stands
//   InstallProbe entry-move-to <wow|plain>   moves the entry to the 32-bit view's key or the
//     plain one (the key is made when missing): "move done" or "move failed"
//   InstallProbe uninstaller-folders   "uninstaller <name> <sddl> <copy present|missing>" per
//     folder "TorvixUninstall-*" in the temporary folder
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/win/Installer.h"
#include "net/ServerEndpoints.h"

namespace torvix {
namespace {

// Flushes after each line, so a reader on a pipe gets a fact at once, even while the probe goes on
// running.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Narrow(const std::wstring& text) { return WideToUtf8String(text); }

// Gives an empty string when the shell cannot resolve the folder. MAX_PATH is the buffer size that
// SHGetFolderPathW requires.
std::wstring Csidl(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

// CSIDL_PROGRAM_FILES follows the bitness of the calling process: on 64-bit Windows a 32-bit build
// of this probe looks in the x86 folder.
std::wstring InstallFolder() { return Csidl(CSIDL_PROGRAM_FILES) + L"\\Torvix"; }
// The CSIDL names the root of the Start menu shared by all users, so "Programs" has to be
// appended.
std::wstring StartMenuFolder() { return Csidl(CSIDL_COMMON_STARTMENU) + L"\\Programs\\Torvix"; }

// "file" exposes something that has the folder's name but is no directory. Any failure to read the
// attributes counts as "missing", not only absence.
const char* Kind(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "missing";
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "present" : "file";
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A running, automatically started service in a process of its own gives a line like "service
// running 312 2 16|<command line>": process id 312, SERVICE_AUTO_START (2),
// SERVICE_WIN32_OWN_PROCESS (16).
void ReportService() {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  // Without a manager handle the service is not opened at all, so a refused service manager also
  // ends up as "service missing".
  UniqueServiceHandle service(manager ? ::OpenServiceW(manager.Get(), kServiceName, SERVICE_QUERY_CONFIG |
                                                                                        SERVICE_QUERY_STATUS)
                                      : nullptr);
  if (!service) {
    Say("service missing");
    return;
  }
  // 8192 bytes is the most that QueryServiceConfigW asks for. The strings that config points to
  // lie in this same buffer, so it must live until the line is printed.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  SERVICE_STATUS_PROCESS status{};
  if (!::QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed) ||
      !::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    Say("service unreadable");
    return;
  }
  // The pending and paused states all fall under "other".
  const char* state = status.dwCurrentState == SERVICE_RUNNING   ? "running"
                      : status.dwCurrentState == SERVICE_STOPPED ? "stopped"
                                                                 : "other";
  // The command line comes last, behind the bar, because it can contain spaces itself.
  Say(std::string("service ") + state + " " + std::to_string(status.dwProcessId) + " " +
      std::to_string(config->dwStartType) + " " + std::to_string(config->dwServiceType) + "|" +
      Narrow(config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L""));
}

// Reads the shortcut through the shell's COM objects, so COM must be initialised on this thread
// first; main does that. The file check comes first to keep "missing" apart from a link that
// exists but does not load.
void ReportLink(const char* name, const std::wstring& path) {
  if (!Exists(path)) {
    Say(std::string("link ") + name + " missing");
    return;
  }
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  // The buffers start zeroed and the getters' results are not looked at, so a field that could not
  // be read shows as empty text.
  wchar_t target[MAX_PATH] = {}, arguments[MAX_PATH] = {}, description[MAX_PATH] = {};
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid())) ||
      FAILED(link.As(file)) || FAILED(file->Load(path.c_str(), STGM_READ))) {
    Say(std::string("link ") + name + " unreadable");
    return;
  }
  // SLGP_RAWPATH gives the target as stored in the link, with environment variables left
  // unexpanded.
  link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  link->GetArguments(arguments, MAX_PATH);
  link->GetDescription(description, MAX_PATH);
  Say(std::string("link ") + name + " " + Narrow(target) + "|" + Narrow(arguments) + "|" + Narrow(description));
}

// Opens the entry below the given parent and prints the six values by name; other values in the
// key are not shown.
void ReportEntry(const char* which, const wchar_t* parent) {
  UniqueRegKey key;
  const std::wstring path = std::wstring(parent) + L"\\" + kUninstallEntryName;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
    Say(std::string("entry ") + which + " missing");
    return;
  }
  for (const wchar_t* value : {L"DisplayIcon", L"DisplayName", L"DisplayVersion", L"InstallLocation", L"Publisher",
                               L"UninstallString"}) {
    wchar_t data[1024] = {};
    // One character is held back from the size given to the query. Registry strings may lack their
    // terminator, and the zeroed last element then still ends the text for wcslen.
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    const LSTATUS read = ::RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    const std::string prefix = std::string("entry ") + which + " " + Narrow(value) + "=";
    // A value that is absent or does not fit the buffer prints no line.
    if (read != ERROR_SUCCESS) continue;
    const size_t length = std::wcslen(data);
    // Compares the stored byte count with the text plus its null: "1.0" must take (3 + 1) * 2 = 8
    // bytes. Stored without the null it takes 6 and is shown as "!bad", as is text with a null in
    // its middle.
    const bool terminated = size == (length + 1) * sizeof(wchar_t);
    Say(prefix + (type == REG_SZ && terminated ? Narrow(data) : std::string("!bad")));
  }
}

// Builds and loads a new GlobalConfig on each call, so WaitFlagCleared sees changes that another
// process made between two polls.
bool JustInstalled() {
  GlobalConfig config(true);
  std::lock_guard lock(config.mutex);
  config.Load();
  return config.justInstalled;
}

int State() {
  ReportService();
  const std::wstring folder = InstallFolder();
  Say(std::string("exe ") + (Exists(folder + L"\\Torvix.exe") ? "present" : "missing"));
  int staged = 0;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder + L"\\Tvx*.tmp").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    // FindFirstFileW has already delivered the first match, so counting comes before asking for
    // the next one. With no match the loop is skipped and the count stays 0.
    do ++staged;
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  Say("staged " + std::to_string(staged));
  Say(std::string("folder install ") + Kind(folder));
  Say(std::string("folder startmenu ") + Kind(StartMenuFolder()));
  ReportLink("startmenu", StartMenuFolder() + L"\\Torvix.lnk");
  ReportLink("desktop", Csidl(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Torvix.lnk");
  ReportLink("startup", Csidl(CSIDL_COMMON_STARTMENU) + L"\\Programs\\StartUp\\Torvix.lnk");
  ReportEntry("wow", kUninstallParentWow);
  ReportEntry("plain", kUninstallParent);
  Say(std::string("flag just_installed ") + (JustInstalled() ? "1" : "0"));
  return 0;
}

// `first` is the index of the first name=value argument. The changes are collected in memory and
// saved once at the end, so a malformed argument returns 2 before anything is written, even when
// valid ones came before it.
int Settings(const std::string& which, int argc, wchar_t** argv, int first) {
  // Any word other than "machine" selects the per-user settings.
  GlobalConfig config(which == "machine");
  // Held from Load to Save, so that reading, changing and writing back form one step for whoever
  // takes the same mutex.
  std::lock_guard lock(config.mutex);
  config.Load();
  for (int i = first; i < argc; ++i) {
    const std::string setting = Narrow(argv[i]);
    // Splits at the first "=", so a value may contain more of them: "proxy_host=a=b" sets the host
    // to "a=b".
    const size_t equals = setting.find('=');
    if (equals == std::string::npos) return 2;
    const std::string name = setting.substr(0, equals);
    const std::string value = setting.substr(equals + 1);
    if (name == "proxy_mode") {
      config.proxyMode = std::atoi(value.c_str());
    } else if (name == "proxy_host") {
      config.proxyHost = value;
    } else if (name == "proxy_port") {
      config.proxyPort = value;
    } else if (name == "just_updated") {
      config.justUpdated = value == "1";
    } else if (name == "just_update_failed") {
      config.justUpdateFailed = value == "1";
    } else if (name == "just_installed") {
      config.justInstalled = value == "1";
    } else {
      config.SetExtraValue(name, value);
    }
  }
  // Without name=value arguments nothing is saved, and the command only reads the three flags.
  if (argc > first && !config.Save()) return 1;
  Say(std::string("flag just_updated ") + (config.justUpdated ? "1" : "0"));
  Say(std::string("flag just_update_failed ") + (config.justUpdateFailed ? "1" : "0"));
  Say(std::string("flag just_installed ") + (config.justInstalled ? "1" : "0"));
  return 0;
}

// Returns 0 when the service cannot be opened or queried. The real SERVICE_* states start at 1, so
// 0 can stand for "missing" in WaitService.
DWORD ServiceState() {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueServiceHandle service(manager ? ::OpenServiceW(manager.Get(), kServiceName, SERVICE_QUERY_STATUS) : nullptr);
  SERVICE_STATUS status{};
  if (!service || !::QueryServiceStatus(service.Get(), &status)) return 0;
  return status.dwCurrentState;
}

// Polls about every 100 ms and returns as soon as the condition holds. The check after the
// deadline means that the condition is tested at least once, even with 0 seconds, and that a
// change during the last sleep still counts.
bool WaitUntil(int seconds, const auto& reached) {
  const ULONGLONG start = ::GetTickCount64();
  while (::GetTickCount64() - start < static_cast<ULONGLONG>(seconds) * 1000) {
    if (reached()) return true;
    ::Sleep(100);
  }
  return reached();
}

// The outcome is in the printed word alone; the exit code is 0 on a time-out too.
int WaitService(const std::string& wanted, int seconds) {
  // Every word other than "running" and "stopped" maps to 0, the value ServiceState gives for a
  // service it cannot open.
  const DWORD state = wanted == "running" ? SERVICE_RUNNING : wanted == "stopped" ? SERVICE_STOPPED : 0;
  Say(WaitUntil(seconds, [&] { return ServiceState() == state; }) ? "reached" : "timeout");
  return 0;
}

int WaitFlagCleared(int seconds) {
  Say(WaitUntil(seconds, [] { return !JustInstalled(); }) ? "cleared" : "timeout");
  return 0;
}

// Joins the texts of the window's direct Static children in z-order, with nothing between them.
// CloseInfo compares this joined text with the messages it was given.
std::wstring MessageOf(HWND window) {
  std::wstring message;
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[32] = {};
    ::GetClassNameW(child, name, 32);
    // Window class names are not case-sensitive, hence the comparison that ignores case.
    if (::lstrcmpiW(name, L"Static") != 0) continue;
    wchar_t text[512] = {};
    ::GetWindowTextW(child, text, 512);
    if (text[0] != L'\0') message += text;
  }
  return message;
}

// Enumerates the top-level windows on each poll until one matches. A message must equal the
// window's whole joined text; a part of it is not enough.
int CloseInfo(int seconds, std::vector<std::wstring> messages) {
  // The EnumWindows callback is a plain function pointer and its lambda can capture nothing, so
  // the messages and the result travel through this struct in the LPARAM.
  struct Search {
    std::vector<std::wstring> messages;
    HWND found = nullptr;
  } search{std::move(messages)};
  WaitUntil(seconds, [&] {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          DWORD process = 0;
          ::GetWindowThreadProcessId(window, &process);
          wchar_t title[64] = {};
          ::GetWindowTextW(window, title, 64);
          auto* s = reinterpret_cast<Search*>(data);
          // The title is compared over its first 6 characters only, so "Torvix" with anything
          // after it matches. The probe's own windows and hidden ones are passed over.
          if (process == ::GetCurrentProcessId() || !::IsWindowVisible(window) || std::wcsncmp(title, L"Torvix", 6) != 0) {
            return TRUE;
          }
          const std::wstring message = MessageOf(window);
          if (std::find(s->messages.begin(), s->messages.end(), message) == s->messages.end()) return TRUE;
          s->found = window;
          // FALSE ends the enumeration at the first match. EnumWindows then returns FALSE as well,
          // so success is read from `found` and not from its result.
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  if (search.found == nullptr) {
    Say("info none");
    return 0;
  }
  // The text is read before the close request, while the window is still there. That request is
  // posted, not sent, so "info" says that closing was asked for and not that the window is gone.
  Say("info " + Narrow(MessageOf(search.found)));
  ::PostMessageW(search.found, WM_CLOSE, 0, 0);
  return 0;
}

// Signals through marker files: the held marker appears once the file is open, and the release
// marker ends the wait. The file is closed when the function returns, also after the 120 s limit.
int Hold(const std::wstring& file, const std::wstring& heldMarker, const std::wstring& releaseMarker, bool share) {
  // FILE_SHARE_READ lets others open the file for reading while writing, deleting and renaming
  // fail with a sharing violation. Share mode 0 refuses reading too.
  UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ, share ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!held) {
    Say("hold failed " + std::to_string(::GetLastError()));
    return 1;
  }
  UniqueHandle marker(::CreateFileW(heldMarker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  // The marker was opened without sharing, so it is closed at once; otherwise the waiting side
  // could not open or delete it during the hold.
  marker.Reset();
  WaitUntil(120, [&] { return Exists(releaseMarker); });
  return 0;
}

// Only opens the mutex and never creates it. The handle is closed after each poll, so the probe
// does not keep the mutex alive; one that exists only between two polls can be missed.
int WatchMutex(const std::wstring& name, int seconds) {
  const bool seen = WaitUntil(seconds, [&] {
    UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    return mutex.Valid();
  });
  Say(seen ? "mutex seen" : "mutex never");
  return 0;
}

int InstallWithRefusedEntry() {
  InstallSeams seams;
  // Replaces the whole list of parents with one key that is expected not to exist; the other seams
  // keep their defaults.
  seams.uninstallParents = {L"SOFTWARE\\TorvixTestNoSuchKey\\Uninstall"};
  Say(std::string("install ") + (InstallProgram(seams) ? "1" : "0"));
  return 0;
}

// Tries the 32-bit view's parent first and starts the first UninstallString it finds. It does not
// wait for the started program.
int RunUninstallString() {
  for (const wchar_t* parent : {kUninstallParentWow, kUninstallParent}) {
    const std::wstring path = std::wstring(parent) + L"\\" + kUninstallEntryName;
    // A writable array, because CreateProcessW may change the command line in place.
    wchar_t command[1024] = {};
    DWORD size = sizeof command - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"UninstallString", RRF_RT_REG_SZ, nullptr, command, &size) !=
        ERROR_SUCCESS) {
      continue;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No program name is passed, so Windows takes it from the command line itself. The quoting in
    // the registered string therefore matters just as it stands.
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      Say("start failed " + std::to_string(::GetLastError()));
      return 1;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    Say("started " + Narrow(command));
    return 0;
  }
  Say("no uninstall string");
  return 1;
}

// Returns once the program's window is ready for input, so that a later command can work with it.
// The program keeps running after the probe has closed its handles.
int Start(int seconds, const std::wstring& program, const std::wstring& arguments) {
  // Only the program is quoted here; the arguments are appended unchanged, so the caller must
  // already have quoted any that contain spaces.
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    Say("start failed " + std::to_string(::GetLastError()));
    return 1;
  }
  UniqueHandle process(info.hProcess), thread(info.hThread);
  // Any result but 0 is a failure: a time-out, or a process without a message queue to wait for.
  // The started process is not ended in that case.
  if (::WaitForInputIdle(process.Get(), static_cast<DWORD>(seconds) * 1000) != 0) {
    Say("start failed idle");
    return 1;
  }
  Say("started " + std::to_string(info.dwProcessId));
  return 0;
}

int ProcessState(DWORD id) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
  // Opening alone proves nothing, since an ended process can still be opened while someone holds a
  // handle to it. A wait of 0 ms that times out means it is still running. An id that cannot be
  // opened counts as gone.
  Say(process && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT ? "process running" : "process gone");
  return 0;
}

// Copies the entry from the other parent and only then deletes the source, so a failed copy leaves
// the original in place.
int EntryMoveTo(const std::wstring& where) {
  const bool toWow = where == L"wow";
  const std::wstring from = std::wstring(toWow ? kUninstallParent : kUninstallParentWow) + L"\\" + kUninstallEntryName;
  const std::wstring to = std::wstring(toWow ? kUninstallParentWow : kUninstallParent) + L"\\" + kUninstallEntryName;
  UniqueRegKey source, target;
  // The steps run in this order and stop at the first failure: without a source entry, no target
  // key is created.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, source.Put()) != ERROR_SUCCESS ||
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.Put(), nullptr) !=
          ERROR_SUCCESS ||
      ::RegCopyTreeW(source.Get(), nullptr, target.Get()) != ERROR_SUCCESS) {
    Say("move failed");
    return 1;
  }
  // Registry keys stay around until their last handle is closed, so this one is closed before the
  // deletion.
  source.Reset();
  Say(DeleteRegistryKey(from) ? "move done" : "move failed");
  return 0;
}

// Without a matching folder it prints nothing and still returns 0. GetTempPathW ends its path with
// a backslash, so names are appended directly.
int UninstallerFolders() {
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, temp);
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((std::wstring(temp) + L"TorvixUninstall-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring folder = std::wstring(temp) + found.cFileName;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Stays in the line when either the descriptor cannot be read or its conversion to text fails.
    std::string sddl = "unreadable";
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) == ERROR_SUCCESS) {
      // The system allocated the descriptor for the caller; the owner frees it at the end of this
      // block, after the conversion has used it.
      UniqueLocalMemory owned(descriptor);
      wchar_t* text = nullptr;
      if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr)) {
        sddl = Narrow(text);
        ::LocalFree(text);
      }
    }
    Say("uninstaller " + Narrow(found.cFileName) + " " + sddl + " " +
        (Exists(folder + L"\\" + kUninstallerName) ? "present" : "missing"));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

}  // namespace
}  // namespace torvix

// Initialises COM before choosing a command, because "state" reads shell links. A command counts
// only with a fitting number of arguments; everything else falls through to exit code 2.
int main() {
  using namespace torvix;
  int argc = 0;
  // Takes the wide command line, so paths and window messages keep characters outside the ANSI
  // code page. The count includes the program's own name, so the command is argv[1].
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argv[1];
  // The default of 30 only matters for "wait-flag-cleared"; the other commands that use it check
  // their argument count first. Text that is no number gives 0, which means a single check without
  // waiting.
  const auto number = [&](int index) { return argc > index ? std::wcstol(argv[index], nullptr, 10) : 30; };
  if (command == L"state") return State();
  if (command == L"settings" && argc >= 3) return Settings(Narrow(argv[2]), argc, argv, 3);
  if (command == L"install-service" && argc == 3) {
    // The result is printed as 1 or 0, and the exit code is 0 either way.
    Say(std::string("install-service ") + (InstallService(kServiceName, argv[2], "--service", true, false) ? "1" : "0"));
    return 0;
  }
  if (command == L"watch-mutex" && argc == 4) return WatchMutex(argv[2], number(3));
  if (command == L"wait-service" && argc == 4) return WaitService(Narrow(argv[2]), number(3));
  if (command == L"wait-flag-cleared") return WaitFlagCleared(number(2));
  if (command == L"close-info" && argc >= 4) return CloseInfo(number(2), std::vector<std::wstring>(argv + 3, argv + argc));
  // Sharing for reading is the default; only the word "none" turns it off.
  if (command == L"hold" && argc >= 5) return Hold(argv[2], argv[3], argv[4], argc < 6 || std::wcscmp(argv[5], L"none") != 0);
  if (command == L"install-refused-entry") return InstallWithRefusedEntry();
  if (command == L"start" && argc == 5) return Start(number(2), argv[3], argv[4]);
  if (command == L"process" && argc == 3) return ProcessState(static_cast<DWORD>(number(2)));
  if (command == L"run-uninstall-string") return RunUninstallString();
  if (command == L"entry-move-to" && argc == 3) return EntryMoveTo(argv[2]);
  if (command == L"uninstaller-folders") return UninstallerFolders();
  return 2;
}
