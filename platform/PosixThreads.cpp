// Threads (POSIX): pthreads, with every signal blocked in a worker.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/Platform.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat {

struct TThread {
  pthread_t Id;
};

TThread* StartThread(void (*Body)(void*), void* Argument) {
  if (std::uint32_t Injected = ARK_FAULT(StartThread, nullptr)) {
    errno = static_cast<int>(Injected);
    return nullptr;
  }
  auto* Thread = new (std::nothrow) TThread{};
  if (Thread == nullptr) return nullptr;
  // Blocked here, so that the worker starts with every signal blocked: an
  // interrupt can never be taken by it, even before its first instruction.
  sigset_t All;
  sigset_t Before;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Before);
  // A worker deflates on memory it is handed: a small stack does.
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  pthread_attr_setstacksize(&Attributes, 256 * 1024);
  auto* Job = new (std::nothrow) std::pair<void (*)(void*), void*>(Body, Argument);
  const int Made = Job == nullptr ? EAGAIN : pthread_create(&Thread->Id, &Attributes, [](void* Start) -> void* {
    auto* Given = static_cast<std::pair<void (*)(void*), void*>*>(Start);
    const auto [Run, With] = *Given;
    delete Given;
    Run(With);
    return nullptr;
  }, Job);
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  pthread_attr_destroy(&Attributes);
  if (Made != 0) {
    delete Job;
    delete Thread;
    return nullptr;
  }
  return Thread;
}

void JoinThread(TThread* Thread) {
  if (Thread == nullptr) return;
  pthread_join(Thread->Id, nullptr);
  delete Thread;
}

struct TMonitor::TState {
  pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Condition = PTHREAD_COND_INITIALIZER;
};

TMonitor::TMonitor() : State(new TState) {}
TMonitor::~TMonitor() {
  pthread_cond_destroy(&State->Condition);
  pthread_mutex_destroy(&State->Mutex);
  delete State;
}
void TMonitor::Lock() { pthread_mutex_lock(&State->Mutex); }
void TMonitor::Unlock() { pthread_mutex_unlock(&State->Mutex); }
void TMonitor::Wait() { pthread_cond_wait(&State->Condition, &State->Mutex); }
void TMonitor::WakeAll() { pthread_cond_broadcast(&State->Condition); }

int ProcessorCount() {
  const int Count = posix::AllowedProcessors();
  if (Count > 0) return Count;
  const long Online = sysconf(_SC_NPROCESSORS_ONLN);
  return Online > 0 ? static_cast<int>(Online) : 1;
}

}  // namespace plat
