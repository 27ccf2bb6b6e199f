// Entry point of glimmerstats; arguments and environment are ignored.
#include "stats/run.h"

int main() {
    return RunStatistics();
}
