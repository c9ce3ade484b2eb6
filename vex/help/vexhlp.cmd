; vex keyword help
;Drive and geometry
%d
d - drive number (0-3) (same as drive)
   Shows the drive number, or selects the drive that the commands address.
   Argument: a number 0 to 3; other numbers are ignored
   Default:  0
   Example:  drive:1

%drive
drive - drive number (0-3) (same as d)
   Shows the drive number, or selects the drive that the commands address.
   Argument: a number 0 to 3; other numbers are ignored
   Default:  0
   Example:  drive:1

%cyl
cyl - cylinders per drive
   Shows or sets the number of cylinders of the drive; the scans and tests
   work over this many cylinders.
   Argument: any number
   Default:  969
   Example:  cyl:969

%heads
heads - heads per drive (1-16)
   Shows or sets the number of heads of the drive.
   Argument: a number 1 to 16; other numbers are ignored
   Default:  9
   Example:  heads:9

%sectors
sectors - sectors per track
   Shows or sets the number of sectors per track, used by idc, the format
   table and the scans.
   Argument: any number
   Default:  36
   Example:  sectors:36

%precomp
precomp - write-precompensation start cylinder
   Shows or sets the first cylinder written with precompensation (also
   the reduced-write-current cylinder); written to the controller with
   every command, divided by 4.
   Argument: any number
   Default:  255
   Example:  precomp:300

%size
size - sector size (128, 256, 512, 1024)
   Shows or sets the sector size in bytes, which sizes the pattern fills,
   the byte counts and the format table.
   Argument: 128, 256, 512 or 1024; other sizes are ignored
   Default:  512
   Example:  size:512

%test
test - number of last cylinders used by the tests
   Shows or sets how many of the last cylinders of the drive the test-all
   sequence and the precompensation probe use.
   Argument: any number
   Default:  20
   Example:  test:10

;Current address and transfer size
%c
c - current cylinder
   Shows or sets the cylinder that the next command addresses.
   Argument: a number; decimal, or hexadecimal when it holds letters (c:1ff is 511)
   Default:  0
   Example:  c:100

%h
h - current head
   Shows or sets the head that the next command addresses.
   Argument: a number
   Default:  0
   Example:  h:3

%s
s - current sector
   Shows or sets the sector that the next command addresses.
   Argument: a number
   Default:  1
   Example:  s:17

%b
b - sectors per transfer command (1-255) (same as blocks)
   Shows or sets the number of sectors each read, write or verify moves.
   Setting it also sets both buffer byte counts to the sector size.
   Argument: a number 1 to 255
   Default:  1
   Example:  blocks:36

%blocks
blocks - sectors per transfer command (1-255) (same as b)
   Shows or sets the number of sectors each read, write or verify moves.
   Setting it also sets both buffer byte counts to the sector size.
   Argument: a number 1 to 255
   Default:  1
   Example:  blocks:36

;Controller options
%step
step - step rate option (0-15)
   Shows or sets the step rate option sent with recalibrate and seek.
   Argument: a number 0 to 15
   Default:  0
   Example:  step:3

%i
i - interleave factor (0-31) (same as interleave)
   Shows or sets the interleave of the format table; above 8 the sectors
   of a formatted track are numbered from 0.
   Argument: a number 0 to 31
   Default:  11
   Example:  interleave:1

%interleave
interleave - interleave factor (0-31) (same as i)
   Shows or sets the interleave of the format table; above 8 the sectors
   of a formatted track are numbered from 0.
   Argument: a number 0 to 31
   Default:  11
   Example:  interleave:1

%gs
gs - format gap size
   Shows or sets the gap size sent with the format command.
   Argument: a number
   Default:  29
   Example:  gs:22

%dr
dr - retries off (same as disable.retries)
   Reads, writes and verifies are sent with the controller's retry-disable
   bit, so every error is seen as it happens.
   Argument: none
   Default:  retries disabled
   Example:  dr

%disable.retries
disable.retries - retries off (same as dr)
   Reads, writes and verifies are sent with the controller's retry-disable
   bit, so every error is seen as it happens.
   Argument: none
   Default:  retries disabled
   Example:  dr

%er
er - retries on
   Reads, writes and verifies let the controller retry by itself.
   Argument: none
   Default:  retries disabled
   Example:  er

%ecc
ecc - ECC mode
   Selects ECC mode; the ECC correction test runs only in ECC mode.
   Argument: none
   Default:  ECC mode
   Example:  ecc

%crc
crc - CRC mode
   Selects CRC mode.
   Argument: none
   Default:  ECC mode
   Example:  crc

%ecclen
ecclen - ECC burst error length (5 or 11)
   Shows or sets the longest burst the board corrects, used by the ECC
   correction test.
   Argument: 5 or 11
   Default:  5
   Example:  ecclen:11

%chip
chip - controller chip (8430 or 8450)
   Shows the controller chip under test, or selects it: 8430 the older
   CV8430, 8450 the newer CV8450.
   Argument: 8430 or 8450
   Default:  8430
   Example:  chip:8450

%retcnt
retcnt - retry timer (show, set, measure)
   Sets the busy-poll count above which a command counts as retried;
   without a value it measures the timer when it is 0, and shows it.
   Argument: a number
   Default:  660
   Example:  retcnt:0,retcnt

%delay
delay - delay timer value
   Shows or sets the wait after every controller command; a key pressed
   during the wait ends it.
   Argument: a number
   Default:  1
   Example:  delay:5000

%stop
stop - stop on error
   After each controller error vex waits for Enter before it goes on.
   Argument: none
   Default:  go
   Example:  stop

%go
go - do not stop on error
   Errors are reported and counted, and the run goes on.
   Argument: none
   Default:  go
   Example:  go

;Logging and reports
%lognorm
lognorm - normal report level, optional log file
   Sets the normal report level; with a file name opens that file as
   the log, appending to what it holds.
   Argument: optional log file name
   Default:  normal level, no log
   Example:  lognorm:run.log

%logall
logall - report everything, optional log file
   Sets the report level that also shows every phase of each command and
   the history of the status register.
   Argument: optional log file name
   Default:  normal level
   Example:  logall:trace.log

%logerr
logerr - report errors only, optional log file
   Sets the report level that shows errors only.
   Argument: optional log file name
   Default:  normal level
   Example:  logerr

%logoff
logoff - close the log file
   Closes the log file; the report level stays.
   Argument: none
   Default:  no log
   Example:  logoff

%list
list - settings report
   Shows the current settings, the error and retry totals and the state
   of logging.
   Argument: none
   Example:  list

%title
title - title text
   Sets the title printed at the head of the run summary, or shows it.
   Argument: a text
   Default:  empty
   Example:  title:drive7

%cvt
cvt - show a number in decimal and hexadecimal
   Shows its argument in decimal and in hexadecimal.
   Argument: a number
   Example:  cvt:ff

;Controller commands
%r
r - read sectors (same as read)
   Reads blocks sectors at the current address into the read buffer.
   Argument: none
   Example:  c:10,h:2,s:5,read

%read
read - read sectors (same as r)
   Reads blocks sectors at the current address into the read buffer.
   Argument: none
   Example:  c:10,h:2,s:5,read

%rl
rl - read long (same as read.long)
   Reads the sectors with their 7 ECC bytes into the read buffer.
   Argument: none
   Example:  read.long

%read.long
read.long - read long (same as rl)
   Reads the sectors with their 7 ECC bytes into the read buffer.
   Argument: none
   Example:  read.long

%rv
rv - read verify (same as read.verify)
   Verifies the sectors at the current address without moving data.
   Argument: none
   Example:  rv

%read.verify
read.verify - read verify (same as rv)
   Verifies the sectors at the current address without moving data.
   Argument: none
   Example:  rv

%w
w - write sectors (same as write)
   Writes blocks sectors from the write buffer at the current address;
   the data pattern is made again before every write unless it is 0.
   Argument: none
   Example:  pat:3,write

%write
write - write sectors (same as w)
   Writes blocks sectors from the write buffer at the current address;
   the data pattern is made again before every write unless it is 0.
   Argument: none
   Example:  pat:3,write

%wl
wl - write long (same as write.long)
   Writes the sectors with 7 ECC bytes each from the write buffer, and
   sets the pattern to 0.
   Argument: none
   Example:  write.long

%write.long
write.long - write long (same as wl)
   Writes the sectors with 7 ECC bytes each from the write buffer, and
   sets the pattern to 0.
   Argument: none
   Example:  write.long

%recal
recal - recalibrate (same as recalibrate, t0)
   Moves the heads to track 0; the current address becomes cylinder 0,
   head 0, sector 1.
   Argument: none
   Example:  recal

%recalibrate
recalibrate - recalibrate (same as recal, t0)
   Moves the heads to track 0; the current address becomes cylinder 0,
   head 0, sector 1.
   Argument: none
   Example:  recal

%t0
t0 - recalibrate (same as recal, recalibrate)
   Moves the heads to track 0; the current address becomes cylinder 0,
   head 0, sector 1.
   Argument: none
   Example:  recal

%seek
seek - seek (same as sk)
   Seeks to the current cylinder, or to the cylinder given.
   Argument: optional cylinder
   Default:  the current cylinder
   Example:  seek:100

%sk
sk - seek (same as seek)
   Seeks to the current cylinder, or to the cylinder given.
   Argument: optional cylinder
   Default:  the current cylinder
   Example:  seek:100

%ft
ft - format the current track (same as format.track)
   Formats the current track with the format table made from the
   interleave and the sectors per track.
   Argument: none
   Example:  c:5,h:1,ft

%format.track
format.track - format the current track (same as ft)
   Formats the current track with the format table made from the
   interleave and the sectors per track.
   Argument: none
   Example:  c:5,h:1,ft

%fbt
fbt - format the current track, marking its sectors bad (same as format.bad.track)
   Formats the current track with every sector flagged bad.
   Argument: none
   Example:  fbt

%format.bad.track
format.bad.track - format the current track, marking its sectors bad (same as fbt)
   Formats the current track with every sector flagged bad.
   Argument: none
   Example:  fbt

%idc
idc - initialise drive parameters
   Tells the controller the heads and sectors per track of the drive.
   Argument: none
   Example:  idc

%diag
diag - controller diagnostic
   Runs the controller's own diagnostic.
   Argument: none
   Example:  diag

%correct
correct - correction command
   Reads the correction record of the last corrected or failed read.
   Argument: none
   Example:  correct

%reset
reset - controller reset
   Resets the controller through the fixed-disk control register.
   Argument: none
   Example:  reset

;Registers
%sr
sr - show the status register
   Reads the status register once and names its bits; with the error bit
   set also reads and names the error register.
   Argument: none
   Example:  sr

%ob
ob - write one byte to the data register
   Writes one byte to the data register.
   Argument: a byte
   Example:  ob:5a

%ib
ib - read one byte from the data register
   Reads one byte from the data register and shows it.
   Argument: none
   Example:  ib

%rtf
rtf - register dump
   Shows every register of the controller and of the board.
   Argument: none
   Example:  rtf

;Buffers and patterns
%pat
pat - data pattern (same as pattern)
   Fills the write buffer with a pattern, or shows the pattern number:
   0 none, 1 zeros, 2 ones, 3 counting, 4 6D B6 DB, 5 A5, 6 55, 7 random,
   8 format table, 9 18 C6 31 8C 63, 10 the fill value.
   Argument: a pattern number 0 to 10
   Default:  1
   Example:  pat:7

%pattern
pattern - data pattern (same as pat)
   Fills the write buffer with a pattern, or shows the pattern number:
   0 none, 1 zeros, 2 ones, 3 counting, 4 6D B6 DB, 5 A5, 6 55, 7 random,
   8 format table, 9 18 C6 31 8C 63, 10 the fill value.
   Argument: a pattern number 0 to 10
   Default:  1
   Example:  pat:7

%fill
fill - fill value of pattern 10
   Shows or sets the value that pattern 10 fills with; a one-byte value
   fills every byte.
   Argument: a number
   Default:  00
   Example:  fill:5a

%seed
seed - random-pattern seed
   Shows or sets the state of the random pattern; each fill goes on from
   where the last one stopped.
   Argument: a number
   Default:  1234
   Example:  seed:1234

%du
du - dump the current buffer (same as dump)
   Dumps the current buffer in hexadecimal and characters; a key stops it.
   Argument: optional byte count
   Default:  the buffer's byte count
   Example:  dump:64

%dump
dump - dump the current buffer (same as du)
   Dumps the current buffer in hexadecimal and characters; a key stops it.
   Argument: optional byte count
   Default:  the buffer's byte count
   Example:  dump:64

%dur
dur - dump the read buffer
   Dumps the read buffer.
   Argument: none
   Example:  dur

%duw
duw - dump the write buffer
   Dumps the write buffer.
   Argument: none
   Example:  duw

%buf
buf - switch the current buffer
   Makes the other buffer the current one and shows its byte count.
   Argument: none
   Default:  the write buffer
   Example:  buf

%cmp
cmp - compare the two buffers (same as compare)
   Compares the two buffers and reports the first difference; at the
   normal report level also dumps both.
   Argument: none
   Example:  read,cmp

%compare
compare - compare the two buffers (same as cmp)
   Compares the two buffers and reports the first difference; at the
   normal report level also dumps both.
   Argument: none
   Example:  read,cmp

%copy
copy - copy the read buffer into the write buffer
   Copies the bytes of the read buffer into the write buffer.
   Argument: none
   Example:  read,copy,pat:0

%o
o - data-entry offset in the write buffer (same as offset)
   Sets where the next data byte goes in the write buffer, and the
   pattern to 0.
   Argument: a number 0 to 1023
   Default:  0
   Example:  o:2

%offset
offset - data-entry offset in the write buffer (same as o)
   Sets where the next data byte goes in the write buffer, and the
   pattern to 0.
   Argument: a number 0 to 1023
   Default:  0
   Example:  o:2

%v
v - store a byte in the write buffer (same as data)
   Stores a byte at the data-entry offset and moves the offset on.
   Argument: a byte
   Example:  o:0,v:5a,v:a5

%data
data - store a byte in the write buffer (same as v)
   Stores a byte at the data-entry offset and moves the offset on.
   Argument: a byte
   Example:  o:0,v:5a,v:a5

;Scans and tests
%ra
ra - read every track
   Reads every track from the current cylinder to the last; afterwards
   the cylinder is past the last, so set it again before the next ra.
   Argument: none
   Example:  c:0,ra

%wa
wa - write every track
   Writes every track from the current cylinder to the last with the
   data pattern.
   Argument: none
   Example:  c:0,wa

%rva
rva - read verify of every sector
   Verifies every sector from the current cylinder to the last.
   Argument: none
   Example:  c:0,rva

%st
st - seek test
   Runs the butterfly seek test.
   Argument: none
   Example:  st

%rt
rt - write/read compare test over the drive
   Writes, reads back and compares the data of every track from the
   current cylinder to the last.
   Argument: none
   Example:  c:0,pat:7,rt

%ta
ta - test all
   Runs the test-all sequence over the last cylinders of the drive.
   Argument: none
   Example:  test:10,ta

%tecc
tecc - ECC correction test
   Writes long, flips bits and checks that the board corrects them.
   Argument: none
   Example:  ecc,tecc

%tpc
tpc - write-precompensation probe
   Writes one place in the test area over and over, 30 writes with
   precompensation off, then 30 with it on, for a scope probe on the
   write signal, until Enter is pressed.
   Argument: none
   Example:  tpc

%ltt
ltt - pass loop
   Runs the test passes again and again until a key is pressed.
   Argument: none
   Example:  ltt

%sra
sra - statistical read of every track
   Reads the drive and re-reads every failing sector SRET times.
   Argument: none
   Example:  sret:50,sra

%srv
srv - statistical read verify
   As sra with read verify instead of read.
   Argument: none
   Example:  srv

%sret
sret - statistical re-reads per failing sector
   Shows or sets how often the statistical tests re-read a failing
   sector; 0 also reports every corrected read.
   Argument: a number
   Default:  100
   Example:  sret:20

%stime
stime - maximum statistical time
   Shows or sets the longest time in seconds of a statistical test.
   Argument: a number
   Default:  99999
   Example:  stime:600

;Counters
%zero
zero - clear all counters
   Clears the error, retry and sector counters, the error kinds and the
   statistics.
   Argument: none
   Example:  zero

%es
es - error summary
   Shows the title, the error and retry totals, the count of each error
   kind seen and the sectors read and written.
   Argument: none
   Example:  es

%ses
ses - statistical error summary
   Shows the results of the statistical tests.
   Argument: none
   Example:  ses

;Format and bad tracks
%fd
fd - format the drive (same as format.drive)
   Formats every track from the current cylinder to the last, heads 0-7
   first, then heads 8 and up; with bton the listed bad tracks get every
   sector flagged bad. A key stops it and the typed line runs as a command.
   Argument: none
   Example:  fd

%format.drive
format.drive - format the drive (same as fd)
   Formats every track from the current cylinder to the last, heads 0-7
   first, then heads 8 and up; with bton the listed bad tracks get every
   sector flagged bad. A key stops it and the typed line runs as a command.
   Argument: none
   Example:  fd

%bt
bt - enter the bad-track list (same as bad.tracks)
   Reads the bad-track list from a file, or from the keyboard: one
   cylinder,head pair a line in decimal, at most 50.
   Argument: optional file name
   Default:  the keyboard
   Example:  bt:bad.lst

%bad.tracks
bad.tracks - enter the bad-track list (same as bt)
   Reads the bad-track list from a file, or from the keyboard: one
   cylinder,head pair a line in decimal, at most 50.
   Argument: optional file name
   Default:  the keyboard
   Example:  bt:bad.lst

%btlist
btlist - list the bad tracks
   Shows the bad-track list.
   Argument: none
   Example:  btlist

%bton
bton - bad-track skipping on
   The scans skip the tracks of the bad-track list.
   Argument: none
   Default:  off
   Example:  bton

%btoff
btoff - bad-track skipping off
   The scans cover every track.
   Argument: none
   Default:  off
   Example:  btoff

%idon
idon - stamp cylinder, head and sector into written data: on
   Plain writes put the cylinder, head and sector into the first four
   bytes of the sector.
   Argument: none
   Default:  off
   Example:  idon

%idoff
idoff - stamping off
   Plain writes send the data as it is.
   Argument: none
   Default:  off
   Example:  idoff

;Command files and help
%exec
exec - run a command file (same as execute)
   Runs the commands of a file, then goes on with the rest of the line.
   Argument: a file name
   Default:  the last name given
   Example:  exec:test.cmd

%execute
execute - run a command file (same as exec)
   Runs the commands of a file, then goes on with the rest of the line.
   Argument: a file name
   Default:  the last name given
   Example:  exec:test.cmd

%rep
rep - run the previous line again (same as repeat)
   Runs the previous line again, the given number of times; -1 runs it
   until a key is pressed.
   Argument: optional count
   Default:  1
   Example:  rep:10

%repeat
repeat - run the previous line again (same as rep)
   Runs the previous line again, the given number of times; -1 runs it
   until a key is pressed.
   Argument: optional count
   Default:  1
   Example:  rep:10

%quit
quit - end the program
   Ends vex; the log file is closed.
   Argument: none
   Example:  quit

%help
help - help file or help on a keyword
   Shows the general help, or the help on the keyword given.
   Argument: optional keyword
   Default:  general help
   Example:  help:dump

%commands
commands - command list
   Shows the list of every command.
   Argument: none
   Example:  commands

