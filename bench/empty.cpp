// An empty C++ program: the start-up and exit cost every process pays, which
// bench/run.sh sets the conversion of the bundled sample against.
int main() {
  return 0;
}
