# The installed package: the extension module ploxa.abi3.so and the engine's libploxa_core.so
# side by side in this folder (the module finds the library through $ORIGIN). The package is
# the module: same names, same help text.
from .ploxa import *  # noqa: F401,F403
from .ploxa import __all__, __doc__  # noqa: F401
