// The program that builds the shared nlohmann-json precompiled header for executables.
int main() {
  return 0;
}
