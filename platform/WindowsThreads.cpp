// Threads (Windows): CreateThread, and a slim reader/writer lock with a
// condition variable. A console's control events come on a thread of the
// system's own, so a worker has nothing to block.
#include "platform/Platform.h"
#include "platform/WindowsApi.h"

#include <new>

namespace plat {

// Runs a caller's function on a new thread and offers a lock with a condition to wait on.
// StartThread's heap record carries the function to RunThread and the handle to JoinThread, which
// frees both. ProcessorCount tells how many processors the process may use.
struct TThread {
  HANDLE Handle = nullptr;
  void (*Body)(void*) = nullptr;
  void* Argument = nullptr;
};

namespace {

DWORD WINAPI RunThread(LPVOID Start) {
  auto* Thread = static_cast<TThread*>(Start);
  Thread->Body(Thread->Argument);
  return 0;
}

}  // namespace

TThread* StartThread(void (*Body)(void*), void* Argument) {
  auto* Thread = new (std::nothrow) TThread{nullptr, Body, Argument};
  if (Thread == nullptr) return nullptr;
  // The thread may run before Handle is stored; RunThread reads only Body and Argument, set
  // beforehand.
  Thread->Handle = CreateThread(nullptr, 0, RunThread, Thread, 0, nullptr);
  if (Thread->Handle == nullptr) {
    delete Thread;
    return nullptr;
  }
  return Thread;
}

void JoinThread(TThread* Thread) {
  if (Thread == nullptr) return;
  // The record must outlive the thread's start, so it is deleted only after this wait.
  WaitForSingleObject(Thread->Handle, INFINITE);
  ::CloseHandle(Thread->Handle);
  delete Thread;
}

struct TMonitor::TState {
  SRWLOCK Lock = SRWLOCK_INIT;
  CONDITION_VARIABLE Condition = CONDITION_VARIABLE_INIT;
};

TMonitor::TMonitor() : State(new TState) {}
TMonitor::~TMonitor() { delete State; }
void TMonitor::Lock() { AcquireSRWLockExclusive(&State->Lock); }
void TMonitor::Unlock() { ReleaseSRWLockExclusive(&State->Lock); }
// Call with the lock held; it is released while asleep and retaken before returning. Wake-ups can
// be spurious, so recheck the condition in a loop.
void TMonitor::Wait() { SleepConditionVariableSRW(&State->Condition, &State->Lock, INFINITE, 0); }
void TMonitor::WakeAll() { WakeAllConditionVariable(&State->Condition); }

int ProcessorCount() {
  DWORD_PTR Process = 0;
  DWORD_PTR System = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) && Process != 0) {
    int Count = 0;
    // Each pass clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
    for (; Process != 0; Process &= Process - 1) ++Count;
    return Count;
  }
  SYSTEM_INFO Info;
  GetSystemInfo(&Info);
  return Info.dwNumberOfProcessors > 0 ? static_cast<int>(Info.dwNumberOfProcessors) : 1;
}

}  // namespace plat
