// Entry point of glimmerstats; arguments and environment are ignored.
#include "app/run.h"

int main() {
    return RunStatistics();
}
