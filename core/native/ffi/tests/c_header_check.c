/* The public header compiles as strict C99: records by value, tables, every prototype. */
#include "ploxa/ploxa_core.h"

static PloxaCallClientFns c_header_check_tables(void) {
  PloxaCallClientFns fns = ploxa_core_call_client_fns();
  PloxaCallClientDelegate delegate = {0, 0, 0, 0};
  (void)delegate;
  return fns;
}

int ploxa_core_c_header_check(void);
int ploxa_core_c_header_check(void) {
  PloxaCallClientFns fns = c_header_check_tables();
  return fns.lifecycle.create == ploxa_core_call_client_create ? 0 : 1;
}
