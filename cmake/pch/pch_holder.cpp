// Compiles a precompiled header that other targets share (cmake/BuildSpeed.cmake);
// the object holds nothing.
