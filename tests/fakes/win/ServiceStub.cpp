// A minimal Windows service for the service-utility tests. Usage: ServiceStub <name>
// Reports RUNNING accepting STOP and ends when it is stopped.
#include <windows.h>

#include <string>

namespace {

std::wstring serviceName;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
HANDLE stopEvent = nullptr;

// The fields not set here stay zero from the static initialisation, so the exit code reported is
// always 0.
void Report(DWORD state, DWORD accepted) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  ::SetServiceStatus(statusHandle, &status);
}

// Runs on the dispatcher's thread while Main waits on its own, so it only signals the event and
// leaves reporting STOPPED to Main.
DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 0);
    ::SetEvent(stopEvent);
  }
  return NO_ERROR;
}

void WINAPI Main(DWORD, wchar_t**) {
  statusHandle = ::RegisterServiceCtrlHandlerExW(serviceName.c_str(), &Handler, nullptr);
  if (statusHandle == nullptr) return;
  // Created before RUNNING is reported, because STOP is accepted from then on and Handler needs
  // the event.
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  ::WaitForSingleObject(stopEvent, 60000);
  // Reached on a stop, or after 60 seconds without one.
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Widens char by char with no code page conversion, so only ASCII names come through unchanged.
  serviceName.assign(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), &Main}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(::GetLastError());
}
