// The library that builds the shared nlohmann-json precompiled header; it holds no code.
