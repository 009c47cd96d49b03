#include "startup.hpp"

int main(int argc, char** argv) { kolva::run_shell(argc, argv); }
