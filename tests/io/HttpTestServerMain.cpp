// qvhttptestserver: TestHttpServer as a process of its own, for the HTTP client's protocol tests
// that run against the Linux and the Windows client alike. Prints "PORT <n>" and "READY", then
// serves until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "tests/io/TestHttpServer.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts, so it inherits the mask
  TestHttpServer server;
  std::cout << "PORT " << server.Port() << "\nUNUSED " << UnusedLoopbackPort() << "\nREADY" << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  std::_Exit(0);
}
