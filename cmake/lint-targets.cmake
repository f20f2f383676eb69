# Every linter of the repository, each language's on the files git tracks: the
# script the CI leg and the pre-commit hooks run too.
add_custom_target(lint
  COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/lint.sh"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)
