#include "driver/run_conversion.h"

// Arguments and environment are ignored: the files and formats are fixed.
int main() {
  return meldotub::run_conversion();
}
