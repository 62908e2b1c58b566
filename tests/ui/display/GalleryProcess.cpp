/*
 * Runs the gallery as a separate process and talks to it through two files in a scratch folder:
 * commands are appended to one, report lines are read from the other. ReadNewLines moves finished
 * report lines into lines_, which only grows, so an index into it stays valid. A caller takes such
 * an index from LineCount before it acts and passes it to WaitForLine or LinesFrom, which then
 * ignore older lines. Command does this itself and counts its commands to recognise the matching
 * reply.
 */
#include "tests/ui/display/GalleryProcess.h"

#include <sstream>
#include <thread>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix::test {

GalleryProcess::GalleryProcess() {
  process_ = ChildProcess::Start(TestProgram("ControlGallery"), {"--folder", folder_.Path()});
}

GalleryProcess::~GalleryProcess() {
  if (!process_) return;
  // Ask it to close; a gallery that does not end within its time is ended.
  const std::string quit = "quit\n";
  UniqueHandle f(::CreateFileW(Utf8ToWideString(folder_.File("gallery-commands.txt")).c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (f) ::WriteFile(f.Get(), quit.data(), static_cast<DWORD>(quit.size()), &written, nullptr);
  // Closed before the wait, so the command file is not held open while the gallery is ending.
  f.Reset();
  if (process_->Wait(10000) == -1) process_->Kill();
}

void GalleryProcess::ReadNewLines() {
  UniqueHandle f(::CreateFileW(Utf8ToWideString(folder_.File("gallery-events.txt")).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  // The file may not exist yet; that counts as no new lines, and a polling caller tries again.
  if (!f) return;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(readOffset_);
  ::SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN);
  char buffer[8192];
  DWORD read = 0;
  while (::ReadFile(f.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    readOffset_ += read;
    partial_.append(buffer, read);
  }
  size_t start = 0;
  // Only text up to a newline becomes a line. With "ready\ncont" in partial_, "ready" is stored
  // and "cont" stays until a later read completes it.
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines_.push_back(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
}

bool GalleryProcess::Running() const {
  if (!process_) return false;
  // Asked without waiting: ChildProcess::Wait ends a process that is still running.
  UniqueHandle handle(::OpenProcess(SYNCHRONIZE, FALSE, process_->Id()));
  // A process handle is signalled once the process has ended, so a zero wait that times out means
  // it still runs. A failed open counts as not running.
  return handle && ::WaitForSingleObject(handle.Get(), 0) == WAIT_TIMEOUT;
}

size_t GalleryProcess::LineCount() {
  ReadNewLines();
  return lines_.size();
}

std::string GalleryProcess::WaitForLine(const std::string& prefix, size_t from, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ReadNewLines();
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].rfind(prefix, 0) == 0) return lines_[i];
    }
    // Tested after the read, so even a zero timeout looks at the file once. A gallery that has
    // ended stops the wait early.
    if (std::chrono::steady_clock::now() >= end || !Running()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> GalleryProcess::LinesFrom(size_t from, const std::string& prefix) {
  ReadNewLines();
  std::vector<std::string> out;
  for (size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].rfind(prefix, 0) == 0) out.push_back(lines_[i]);
  }
  return out;
}

bool GalleryProcess::Started(std::chrono::milliseconds timeout) {
  return process_ != nullptr && !WaitForLine("ready", 0, timeout).empty();
}

bool GalleryProcess::Command(const std::string& command, std::chrono::milliseconds timeout) {
  // Taken before the command is written, so a quick reply cannot fall before the search start.
  const size_t from = LineCount();
  const std::string line = command + "\n";
  {
    UniqueHandle f(::CreateFileW(Utf8ToWideString(folder_.File("gallery-commands.txt")).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!f || !::WriteFile(f.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return false;
  }
  ++commands_;
  // The space after the number matters: "done 1 " does not match the reply "done 12 ".
  return !WaitForLine("done " + std::to_string(commands_) + " ", from, timeout).empty();
}

std::map<std::string, PixelRect> GalleryProcess::Controls() {
  ReadNewLines();
  std::map<std::string, PixelRect> out;
  for (const std::string& line : lines_) {
    std::istringstream in(line);
    std::string word, name;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!(in >> word >> name >> x >> y >> w >> h) || word != "control") continue;
    // A later line for the same name replaces the earlier one. The report gives a size, the
    // rectangle needs edges: x 10 and w 50 give left 10, right 60.
    out[name] = PixelRect{x, y, x + w, y + h};
  }
  return out;
}

PixelRect GalleryProcess::ScreenRect(const std::string& name) {
  const auto controls = Controls();
  // at() throws std::out_of_range when the name was never reported, so wait for the control lines
  // first.
  const PixelRect client = controls.at("gallery");
  if (name == "gallery") return client;
  const PixelRect r = controls.at(name);
  return PixelRect{client.left + r.left, client.top + r.top, client.left + r.right, client.top + r.bottom};
}

uint32_t GalleryProcess::Dpi() {
  ReadNewLines();
  uint32_t dpi = 0;
  for (const std::string& line : lines_) {
    // No break: the last matching line wins, and 0 means none was reported.
    if (line.rfind("dpi ", 0) == 0) dpi = static_cast<uint32_t>(std::stoul(line.substr(4)));
  }
  return dpi;
}

}  // namespace torvix::test
