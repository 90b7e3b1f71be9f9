# The gateway schema is compiled by protoc-c at build time; the generated
# zvmessage.pb-c.c/.h are never committed.
find_program(PROTOC_C protoc-c REQUIRED)

set(ZARVO_PROTO_SRC ${PROJECT_SOURCE_DIR}/zarvo/protobuf_c/zvmessage.proto)
set(ZARVO_PROTO_OUT ${PROJECT_BINARY_DIR}/gen/zarvo/protobuf_c)
set(ZARVO_PROTO_INCLUDE_DIR ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ZARVO_PROTO_OUT})

add_custom_command(
  OUTPUT ${ZARVO_PROTO_OUT}/zvmessage.pb-c.c ${ZARVO_PROTO_OUT}/zvmessage.pb-c.h
  COMMAND ${PROTOC_C} --c_out=${ZARVO_PROTO_OUT} -I${PROJECT_SOURCE_DIR}/zarvo/protobuf_c ${ZARVO_PROTO_SRC}
  DEPENDS ${ZARVO_PROTO_SRC}
  COMMENT "protoc-c zvmessage.proto"
  VERBATIM)

# Generated C, built with the library's visibility so that its functions are
# exported like the rest of the schema interface.
add_library(zarvo_proto OBJECT ${ZARVO_PROTO_OUT}/zvmessage.pb-c.c)
target_include_directories(zarvo_proto PUBLIC ${ZARVO_PROTO_INCLUDE_DIR} ${ZARVO_PROTO_OUT})
target_link_libraries(zarvo_proto PUBLIC PkgConfig::PROTOBUFC)
