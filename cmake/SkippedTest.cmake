# qx_skipped_test(NAME WHAT LIST): a test NAME that shows as skipped, saying that WHAT is missing
# and which list of scripts/setup.sh installs it.
function(qx_skipped_test name what list)
  add_test(NAME ${name} COMMAND sh -c "
echo 'Skipped: ${what}.'
echo 'Install what is missing with: bash scripts/setup.sh ${list} (then configure this build again).'
exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
