# The plug-ins that a host without a copy of the lock's code loads and unloads again and again, each
# beside its host's stand-in library: written into `output` as C++ initialisers
# {name, plug-in path, stand-in path or ""}, those built in this tree only; `target` depends on them.
function(recursive_lock_plugins_to_reload target output)
  set(entries "")
  foreach(pair
      recursive_lock_test_plugin:
      kvx_exporter_2018_host2018:corwind_standin
      kvx_exporter_2020_host2019:corwind_standin
      kvx_exporter_2020_host2020:corwind_standin
      kvx_exporter_2013_host2013:corwind_standin
      kvx_exporter_2013_host2011:corwind_standin
      kv_exporter_2018_host2012:tessary_standin
      kv_exporter_2018_host2018:tessary_standin)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 plugin)
    list(GET pair 1 host)
    set(host_path "")
    if(host)
      set(host_path "$<TARGET_FILE:${host}>")
    endif()
    if(TARGET ${plugin})
      string(APPEND entries "{\"${plugin}\", \"$<TARGET_FILE:${plugin}>\", \"${host_path}\"},\n")
      add_dependencies(${target} ${plugin})
    endif()
  endforeach()
  file(GENERATE OUTPUT ${output} CONTENT "${entries}")
endfunction()
