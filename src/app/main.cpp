#include "app/run_modes.h"

int main(int argc, char** argv) { return orvantil::run_orvantil(argc, argv); }
