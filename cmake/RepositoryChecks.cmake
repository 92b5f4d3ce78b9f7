# Checks over the repository's own sources, run once (in the native 64-bit tests).
# Every include names its folder from the repository's top ("board/...", "kestrel/hw/..."): a path
# that climbs out of a folder would reach past the folders the build gives the target.
add_test(NAME ${OUT_NAME}.repository.NoIncludeClimbsOutOfItsFolder
  COMMAND sh -c "! grep -rnE '#[[:space:]]*include[[:space:]]*[<\"][.][.]/' '${PROJECT_SOURCE_DIR}' --include=*.c --include=*.cpp --include=*.h --include=*.S --exclude-dir=build --exclude-dir=out --exclude-dir=.git")

# Every tracked source is formatted as .clang-format says.
add_test(NAME ${OUT_NAME}.repository.SourcesAreFormatted
  COMMAND sh -c "git -C '${PROJECT_SOURCE_DIR}' ls-files -z '*.c' '*.cpp' '*.h' | (cd '${PROJECT_SOURCE_DIR}' && xargs -0 clang-format --dry-run -Werror)")
