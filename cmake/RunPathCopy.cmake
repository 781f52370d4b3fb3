# cmake -DPROGRAM=<linked file> -DCOPY=<file in bin/> -P RunPathCopy.cmake
#
# Copies a linked program into bin/ with its run path set to exactly $ORIGIN.
file(COPY_FILE "${PROGRAM}" "${COPY}" ONLY_IF_DIFFERENT)
file(RPATH_SET FILE "${COPY}" NEW_RPATH "$ORIGIN")
