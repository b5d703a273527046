# Read by cpack before it builds any package: stops when the configured build is not fit to ship.
if(CPACK_ZORV_SKIV_REFUSAL)
  message(FATAL_ERROR "${CPACK_ZORV_SKIV_REFUSAL}")
endif()
