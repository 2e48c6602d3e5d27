// Includes the one header the probe target names, from a folder of no component.
#include PROBE_HEADER
