// Threads (POSIX): pthreads, with every signal blocked in a worker.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "platform/Platform.h"
#include "platform/PosixPort.h"

namespace plat {

struct TThread {
  pthread_t Id;
};

TThread* StartThread(void (*Body)(void*), void* Argument) {
  auto* Thread = new (std::nothrow) TThread{};
  if (Thread == nullptr) return nullptr;
  // Blocked here, so that the worker starts with every signal blocked: an
  // interrupt can never be taken by it, even before its first instruction.
  sigset_t All;
  sigset_t Before;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Before);
  const int Made = pthread_create(&Thread->Id, nullptr, [](void* Start) -> void* {
    auto* Job = static_cast<std::pair<void (*)(void*), void*>*>(Start);
    const auto [Run, With] = *Job;
    delete Job;
    Run(With);
    return nullptr;
  }, new (std::nothrow) std::pair<void (*)(void*), void*>(Body, Argument));
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  if (Made != 0) {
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
