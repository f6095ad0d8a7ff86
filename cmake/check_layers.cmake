# Keeps the folders of src/ layered, so that low-level code never comes to
# depend on the features built on top of it.
#
#   cmake -DSOURCE_DIR=<path of src/> -DSTAMP=<file> -P cmake/check_layers.cmake
#
# Looks at every #include "folder/..." in src/**/*.cpp and *.hpp (angle-bracket
# includes are system or library headers and are ignored). Lists every
# offending include and fails; touches STAMP when the tree is clean.

# ---------------------------------------------------------------------------
# The layers, from the ground up. A folder may include its own files and
# folders on lower layers only. Every folder of src/ must appear here once.
set(QM_LAYER_1 text)
set(QM_LAYER_2 platform)
set(QM_LAYER_3 store net http files)
set(QM_LAYER_4 jobs)
set(QM_LAYER_5 core model)
set(QM_LAYER_6 changes)
set(QM_LAYER_7 workspace codebase diagnostics gitops project connectors site assist models agent)
set(QM_LAYER_8 app)

# Features sit side by side: they may include one another, but their
# folder-to-folder includes must form no cycle.
set(QM_FEATURE_LAYER 7)

# Only the program's entry point, directly in src/, may include this folder.
set(QM_TOP_FOLDER app)
set(QM_ENTRY_FILE main.cpp)
# ---------------------------------------------------------------------------

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers: SOURCE_DIR must name the src/ folder (got '${SOURCE_DIR}')")
endif()
if(NOT DEFINED STAMP OR STAMP STREQUAL "")
  message(FATAL_ERROR "check_layers: STAMP must name the file to touch on success")
endif()

string(REGEX REPLACE "/+$" "" SOURCE_DIR "${SOURCE_DIR}")
get_filename_component(src_name "${SOURCE_DIR}" NAME)

# folder -> layer; a folder on two lines is a slip in the table, not in the code.
set(known_folders "")
set(layer 1)
while(DEFINED QM_LAYER_${layer})
  foreach(folder IN LISTS QM_LAYER_${layer})
    if(DEFINED layer_of_${folder})
      message(FATAL_ERROR "check_layers: ${folder}/ is on layer ${layer_of_${folder}} and on layer ${layer}")
    endif()
    set(layer_of_${folder} ${layer})
    list(APPEND known_folders ${folder})
  endforeach()
  math(EXPR layer "${layer} + 1")
endwhile()
set(features ${QM_LAYER_${QM_FEATURE_LAYER}})

# Each line of the report starts with spaces so CMake prints it as is rather
# than re-wrapping it.
set(report "")
set(problem_count 0)
function(qm_problem text)
  set(report "${report}  ${text}\n" PARENT_SCOPE)
  math(EXPR n "${problem_count} + 1")
  set(problem_count ${n} PARENT_SCOPE)
endfunction()

# New folders must be placed deliberately.
set(unplaced "")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT entries)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(FIND known_folders "${entry}" idx)
    if(idx EQUAL -1)
      list(APPEND unplaced "${entry}")
      qm_problem("${src_name}/${entry}/: folder not placed in a layer (add it to the table in ${CMAKE_CURRENT_LIST_FILE})")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp")
list(SORT sources)

foreach(rel IN LISTS sources)
  set(where "${src_name}/${rel}")
  if(rel MATCHES "^([^/]+)/")
    set(from "${CMAKE_MATCH_1}")
    list(FIND unplaced "${from}" idx)
    if(NOT idx EQUAL -1)
      continue()  # already reported: without a layer its includes cannot be judged
    endif()
  elseif(rel STREQUAL QM_ENTRY_FILE)
    set(from "")  # the entry point sits above every layer
  else()
    qm_problem("${where}: file directly in ${src_name}/ has no layer (only ${QM_ENTRY_FILE} lives there)")
    continue()
  endif()

  # A leading newline lets one pattern find an include on the first line too.
  file(READ "${SOURCE_DIR}/${rel}" content)
  string(PREPEND content "\n")
  string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"" hits "${content}")

  # Walk the hits in order, counting newlines on the way, for line numbers.
  set(rest "${content}")
  set(line 0)
  foreach(hit IN LISTS hits)
    string(FIND "${rest}" "${hit}" pos)
    math(EXPR cut "${pos} + 1")
    string(SUBSTRING "${rest}" 0 ${cut} before)
    string(SUBSTRING "${rest}" ${cut} -1 rest)
    string(REGEX REPLACE "[^\n]" "" before "${before}")
    string(LENGTH "${before}" newlines)
    math(EXPR line "${line} + ${newlines}")

    string(REGEX MATCH "\"([^\"]*)\"" quoted "${hit}")
    set(path "${CMAKE_MATCH_1}")
    if(NOT path MATCHES "^([^/]*)/")
      continue()  # a file beside this one
    endif()
    set(to "${CMAKE_MATCH_1}")
    set(blame "${where}:${line} includes \"${path}\"")

    if(NOT from STREQUAL "" AND to STREQUAL from)
      continue()
    endif()
    list(FIND known_folders "${to}" idx)
    if(idx EQUAL -1)
      list(FIND unplaced "${to}" idx)
      if(idx EQUAL -1)
        qm_problem("${blame}: unknown folder ${to}/")
      else()
        qm_problem("${blame}: unknown folder ${to}/ (not placed in a layer)")
      endif()
      continue()
    endif()
    if(from STREQUAL "")
      continue()
    endif()
    if(to STREQUAL QM_TOP_FOLDER)
      qm_problem("${blame}: nothing includes ${QM_TOP_FOLDER}/ but ${QM_ENTRY_FILE}")
      continue()
    endif()

    set(from_layer ${layer_of_${from}})
    set(to_layer ${layer_of_${to}})
    if(from_layer EQUAL QM_FEATURE_LAYER AND to_layer EQUAL QM_FEATURE_LAYER)
      # Allowed for now; judged below once the whole feature graph is known.
      list(APPEND edges_${from} "${to}")
      string(APPEND evidence_${from}_${to} "    ${blame}\n")
    elseif(NOT to_layer LESS from_layer)
      qm_problem("${blame}: ${from}/ (layer ${from_layer}) may not use ${to}/ (layer ${to_layer})")
    endif()
  endforeach()
endforeach()

# Breadth-first search from every feature: reach_<f> lists what f uses,
# directly or through others; via_<f>_<g> is g's predecessor on a shortest path.
foreach(start IN LISTS features)
  if(DEFINED edges_${start})
    list(REMOVE_DUPLICATES edges_${start})
    list(SORT edges_${start})
  endif()
endforeach()
foreach(start IN LISTS features)
  set(reach_${start} "")
  set(queue ${start})
  while(NOT queue STREQUAL "")
    list(POP_FRONT queue node)
    foreach(next IN LISTS edges_${node})
      list(FIND reach_${start} ${next} idx)
      if(idx EQUAL -1)
        list(APPEND reach_${start} ${next})
        set(via_${start}_${next} ${node})
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
endforeach()

# An edge from -> to lies on a cycle exactly when to reaches back to from.
# Reporting the shortest such cycle for every edge covers every offending
# include; a cycle is written from its alphabetically first folder so that
# each one is reported once.
set(cycles_seen "")
foreach(from IN LISTS features)
  foreach(to IN LISTS edges_${from})
    list(FIND reach_${to} ${from} idx)
    if(idx EQUAL -1)
      continue()
    endif()
    set(ring ${from})
    set(node ${from})
    while(NOT node STREQUAL to)
      set(node ${via_${to}_${node}})
      list(PREPEND ring ${node})
    endwhile()

    list(LENGTH ring ring_length)
    set(first 0)
    set(i 0)
    foreach(folder IN LISTS ring)
      list(GET ring ${first} best)
      if(folder STRLESS best)
        set(first ${i})
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
    list(SUBLIST ring ${first} -1 tail)
    list(SUBLIST ring 0 ${first} head)
    set(ring ${tail} ${head})

    list(JOIN ring " -> " key)
    list(FIND cycles_seen "${key}" idx)
    if(NOT idx EQUAL -1)
      continue()
    endif()
    list(APPEND cycles_seen "${key}")

    list(GET ring 0 start)
    set(text "feature cycle: ${key} -> ${start}\n")
    set(ring_closed ${ring} ${start})
    math(EXPR last "${ring_length} - 1")
    foreach(i RANGE ${last})
      math(EXPR j "${i} + 1")
      list(GET ring_closed ${i} a)
      list(GET ring_closed ${j} b)
      string(APPEND text "${evidence_${a}_${b}}")
    endforeach()
    string(REGEX REPLACE "\n$" "" text "${text}")
    qm_problem("${text}")
  endforeach()
endforeach()

if(problem_count GREATER 0)
  # A failed check must not leave an earlier pass looking current.
  file(REMOVE "${STAMP}")
  message(FATAL_ERROR
    "  Layering check failed, ${problem_count} problem(s) in ${SOURCE_DIR}:\n"
    "${report}"
    "  A folder may include only its own files and folders on lower layers;\n"
    "  features may include one another without cycles. The layers are at the\n"
    "  top of ${CMAKE_CURRENT_LIST_FILE}.")
endif()

get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
if(NOT stamp_dir STREQUAL "")
  file(MAKE_DIRECTORY "${stamp_dir}")
endif()
file(TOUCH "${STAMP}")
