# kv_add_resources(target): the product's Windows resources (version, manifest
# and icon) compiled into `target`. windres reads the files the resource
# script names, which the build does not see by itself: they are named here,
# so a changed manifest or icon compiles the resources again.
function(kv_add_resources target)
  set(rc ${PROJECT_SOURCE_DIR}/resources/kv-workspace.rc)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(
    ${rc} PROPERTIES OBJECT_DEPENDS
                     "${PROJECT_SOURCE_DIR}/resources/kv-workspace.manifest;${PROJECT_SOURCE_DIR}/resources/Icon.png")
endfunction()
