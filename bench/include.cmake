# Lets bench/run build the benchmark helper without changing the top-level CMakeLists.txt:
# passed as CMAKE_PROJECT_TiveloTunivox_INCLUDE, it runs right after project() and defines
# the helper there; the player library it links is defined later in the same project.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(tunivox_bench ${CMAKE_CURRENT_LIST_DIR}/helper/tunivox_bench.cpp)
target_link_libraries(tunivox_bench PRIVATE tunivox_player Qt6::Widgets)
