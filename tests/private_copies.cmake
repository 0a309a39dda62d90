# SPDX-License-Identifier: MIT
# Copies TOOL and STANDIN into DIR, made afresh with mode 0700, where only its owner may
# enter, as a clone in such a directory leaves them.
# Usage: cmake -DDIR=... -DTOOL=... -DSTANDIN=... -P private_copies.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(CHMOD "${DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(COPY "${TOOL}" "${STANDIN}" DESTINATION "${DIR}")
