/* A shared library needs one source of its own; the exports come from ploxa_native_ffi. */
int ploxa_core_shared_anchor(void);
int ploxa_core_shared_anchor(void) {
  return 0;
}
