// The host side of an integration test: fake host tables whose answers come
// from one configuration record, registered with the library the way a
// camera firmware does.
#pragma once

#include <cstdint>
#include <string>

namespace zarvo_it {

struct HostConfig {
    // platform_conf: the stored platform parameters. A *_len of -1 means the
    // text's own length; another value is handed over as it is (to test the
    // library's limits), with at most the record's width of text.
    std::string platform_addr;
    long platform_addr_len = -1;
    std::string access_key;
    long access_key_len = -1;
    std::string access_secret;
    std::string comment;
    uint32_t registered = 0;
    std::string device_token;
    std::string unified_id;
    uint32_t platform_type = 0;
    // basic_info: the device identity.
    std::string dev_id;
    long dev_id_len = -1;
    std::string model_no;
    std::string firmware_version;
    // network: the interface record.
    uint32_t net_state = 1;
    uint32_t connection_type = 1;
    std::string iface_name = "eth0";
};

// The configuration the slots read; change it only while no library thread
// calls a slot, or under config_lock().
HostConfig &host_config();
void config_lock();
void config_unlock();

// Registers the network, platform_conf and basic_info tables (basic_info
// only when with_basic_info is set; otherwise an empty table replaces it).
void install_host_tables(bool with_basic_info = true);

// Reads "--name value" options into the configuration; returns the index of
// the first argument that is not an option, or -1 after printing the error.
int parse_host_options(int argc, char **argv);

}  // namespace zarvo_it
