# Usage: cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P npm_ci.cmake
# Installs the page tools that the lock file names (npm ci), unless node_modules already holds
# what this very lock file installed: a second build tree of the same checkout (the test command
# builds a Debug and a Release tree) then uses the first one's instead of removing it and
# installing it all again.
file(READ ${UI_DIR}/package.json manifest)
file(READ ${UI_DIR}/package-lock.json lock)
string(SHA256 wanted "${manifest}${lock}")
set(mark ${UI_DIR}/node_modules/.tidewell-installed)
if(EXISTS ${mark})
  file(READ ${mark} installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci failed: ${status}")
endif()
file(WRITE ${mark} ${wanted})
