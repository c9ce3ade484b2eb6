// SPDX-License-Identifier: MIT
// velta, the low-level format utility: the drive specification, the
// transfer state and task file, the buffers and format tables, the error
// list, and the operations of each part of the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/at_controller.h"

namespace velta {

// ---------------------------------------------------------------------------
// Drive specification and transfer state
// ---------------------------------------------------------------------------

// The eight fields in the order of the command line, the dialog and the
// screen rows. After the dialog `cylinders`, `heads` and `precomp` hold
// their working form: highest cylinder, highest head, and the
// precompensation register value.
struct DriveSpec {
    std::int16_t drive = 0;
    std::int16_t cylinders = 615;
    std::int16_t heads = 4;
    std::int16_t sectors = 17;  // the spare sector included
    std::int16_t interleave = 3;
    std::int16_t precomp = 306;
    std::int16_t skew = 0;        // sector slots per head
    std::int16_t alt_sector = 0;  // spare-sector option: 0 no, other yes
};

inline constexpr int DRIVE_SPEC_FIELDS = 8;

// The track and sector values the next command puts in the task file.
struct TransferState {
    std::int16_t current_cylinder = 0;
    std::int16_t current_head = 0;
    std::int16_t sector_number = 1;
    std::int16_t sector_count = 1;
};

// The image written to 0x1F1..0x1F6 before every command; only the low byte
// of each word reaches its port.
struct TaskFile {
    std::uint16_t precomp = 0;
    std::uint16_t sector_count = 0;
    std::uint16_t sector_number = 0;
    std::uint16_t cylinder_low = 0;
    std::uint16_t cylinder_high = 0;
    std::uint16_t sdh = 0;
};
static_assert(sizeof(TaskFile) == 12, "six 16-bit words");

extern DriveSpec drive_spec;
extern TransferState transfer;

// Sectors per track that carry data: one fewer when a slot is the spare.
int data_sectors();

// Values the passes cannot work with are refused at the dialog: a table
// holds two bytes per slot in 512, a sector number is one byte and 0 is the
// spare's, the table builder needs a data sector, and no value may be
// negative.
inline constexpr int MAX_SECTORS = 256;
inline constexpr int MAX_DATA_SECTORS = 255;
inline constexpr int MAX_HEADS = 16;  // four head bits in SDH
bool drive_usable(int drive);
bool cylinders_usable(int cylinders);
bool heads_usable(int heads);
bool sectors_usable(int sectors);
bool data_sectors_usable(int sectors, int alt_sector);
bool count_usable(int value);  // interleave, precomp, skew

// Reads up to eight "%d" numbers into the fields, in order; an argument
// that does not begin with a number keeps its field's value. A number the
// dialog's four-digit field cannot hold is refused: the result names the
// argument (empty when every argument was taken).
std::string read_command_line(int argc, const char* const* argv, DriveSpec& spec);

// Replaces cylinders, heads and precomp by their working form.
void convert_to_working_form(DriveSpec& spec);

// ---------------------------------------------------------------------------
// Register primitives, waits and controller initialisation
// ---------------------------------------------------------------------------

TaskFile make_task_file();
void load_task_file();
void pulse_reset();
void set_drive_parameters(int drive, int sectors, int highest_head);
void recalibrate(int rate);
void read_verify(int flags);
void write_sectors(int retry_disable, int long_mode);
void format_track();
bool busy();
std::uint8_t get_status();
std::uint8_t get_error();
// True when the last command ended with the error or corrected bit.
bool status_shows_error();

// Every wait is bounded. A revolution of the drive lasts about 640 status
// reads; the longest command velta issues, a write of a whole track whose
// every sector needs all the board's retries, ends within a few hundred
// thousand. A board that has not answered after twenty million reads (many
// minutes of drive time) has stopped, and the program says so and ends.
inline constexpr long WAIT_LIMIT_READS = 20'000'000;

void wait_not_busy();
// Waits for the board to ask for data; false when the command ended
// (busy clear with the error bit) without asking, so nothing is to be sent.
bool wait_drq();

// ---------------------------------------------------------------------------
// Buffers and format tables
// ---------------------------------------------------------------------------

// Room for a 512-byte block and the extra bytes of a long transfer.
inline constexpr int SECTOR_BUFFER_SIZE = 522;
inline constexpr int BLOCK_BYTES = 512;
inline constexpr std::uint8_t GOOD_SECTOR = at::slot_flag::GOOD;
inline constexpr std::uint8_t BAD_SECTOR = at::slot_flag::BAD_BLOCK;
inline constexpr std::uint8_t UNUSED_TABLE_BYTE = 0xFF;

// A 522-byte sector buffer; as a format table, two bytes per physical slot
// (flag, sector number) in the order the slots pass the head, 0xFF after.
struct FormatTable {
    std::uint8_t bytes[SECTOR_BUFFER_SIZE] = {};
};

struct Buffers {
    FormatTable data_buffer;   // the pattern to write, or an all-bad table
    FormatTable spare_buffer;  // the spare-sector repair table
    FormatTable format_tables[MAX_HEADS];
};

extern Buffers buffers;

void send_sector(const FormatTable& buffer);

void build_format_table(std::uint8_t flag, int head, FormatTable& table);
void build_spared_table(int bad_sector_number);

// ---------------------------------------------------------------------------
// Error list
// ---------------------------------------------------------------------------

inline constexpr int ERROR_LIST_SIZE = 300;  // entry 0 is never used
inline constexpr int ERROR_PROMPT_COUNT = 100;
inline constexpr int RECENT_ERRORS = 16;

struct ErrorEntry {
    std::int16_t cylinder = 0;
    std::int16_t head = 0;
};

struct ErrorList {
    ErrorEntry entries[ERROR_LIST_SIZE];
    std::int16_t next_error_entry = 1;  // one more than the entries held
};

extern ErrorList error_list;

bool is_recent_error();
int handle_error();
void show_error_line();
void show_pass_result();

// ---------------------------------------------------------------------------
// Passes and bad-block marking
// ---------------------------------------------------------------------------

void init_controller();
void format_pass();
void format_cylinder(int first_head, int last_head);
void verify_pass();
void verify_cylinder();
void write_cylinder();
void surface_test();

void bad_block_marking();
void show_error_list();
void mark_listed_tracks();
void enter_bad_tracks();
void mark_track();

// ---------------------------------------------------------------------------
// Screen and keyboard
// ---------------------------------------------------------------------------

inline constexpr std::uint8_t NORMAL_ATTRIBUTE = 0x07;
inline constexpr std::uint8_t REVERSE_ATTRIBUTE = 0x70;
inline constexpr char BELL = 0x07;
inline constexpr char MARKER = 0x10;  // a right-pointing triangle on the PC

inline constexpr int KEY_BACKSPACE = 0x08;
inline constexpr int KEY_ENTER = 0x0D;
inline constexpr int KEY_ESCAPE = 0x1B;
// Extended keys come out as 128 + their scan code.
inline constexpr int KEY_UP = 128 + 0x48;
inline constexpr int KEY_DOWN = 128 + 0x50;
inline constexpr int KEY_LEFT = 128 + 0x4B;
inline constexpr int KEY_RIGHT = 128 + 0x4D;
inline constexpr int KEY_INSERT = 128 + 0x52;
inline constexpr int KEY_DELETE = 128 + 0x53;

void scroll_window(int lines, int top_row, int bottom_row, int left_column, int right_column, std::uint8_t attribute);
void clear_screen();
void clear_lower_window();
void set_cursor(int row, int column);
void write_attr_string(int row, int column, const char* text, std::uint8_t attribute);
void print_at(int row, int column, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ring_bell();
int read_key();
int upper_case(int key);
// Ends the program from a prompt: clears the screen and leaves `farewell`
// on its top line.
[[noreturn]] void leave_program(const char* farewell, int status);

// ---------------------------------------------------------------------------
// Menu
// ---------------------------------------------------------------------------

inline constexpr int MENU_ITEMS = 5;
inline constexpr int MENU_QUIT = 4;
extern std::int16_t selection;

int menu_row(int item);

// One key at the menu: the item the marker moves to, whether the choice is
// made, whether the bell rings.
struct MenuStep {
    int selection = 0;
    bool chosen = false;
    bool bell = false;
};
MenuStep next_menu_step(int selection, int key);

void draw_menu();
int select_menu_item();
void dispatch_menu_item(int item);

// ---------------------------------------------------------------------------
// Banner and drive-specification dialog
// ---------------------------------------------------------------------------

void show_banner();
void drive_spec_dialog();
void show_drive_parameters();

}  // namespace velta
