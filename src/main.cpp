/*
 * Passes the command line to cmd::Execute; its return means exit status 0.
 */
#include "cmd/execute.h"

int main(int argc, char** argv) {
  cmd::Execute(argc, argv);
  return 0;
}
