// Placeholder until the despooler lands.
#include "printing/despool.h"
DespoolResult despool() { return DespoolResult::done; }
