// The usage texts of tvruser: the general one and one per record type.
#include "maintenance/tvruser/usage.h"

namespace tvruser {

namespace {

// clang-format off
// The permission letters after their first line, shown for each of the
// three permission options of LIST.
#define PERMISSION_LETTERS \
  "                             'D' Remove members from list\n" \
  "                             'S' Send messages to the list\n" \
  "                             'R' Show members using REVIEW/RECIPIENTS\n" \
  "                             'L' Show this list on LISTS command\n" \
  "                             'I' Show file index unsing INDEX\n" \
  "                             'G' Download file using GET\n"

// In all these texts angle brackets mark what must be given and square brackets what may be left
// out. The TYP and COMMAND words shown here are the ones in kTypeWords and kCommandWords of
// words.cpp, matched there without regard to case and by their beginning, so "listmember" is taken
// as LISTMEM. A new type or command needs its word in both places, or the help and the lookup no
// longer agree.
const char* const kGeneralUsage =
    "Usage:   tvruser <TYP> <COMMAND> <-PARAMETERS>\n"
    "         tvruser -?\n\n"
    "Options: 'TYP'              'DOMAIN', 'USER','LIST','LISTMEM','LISTFILE',\n"
    "                            'AUTO''EXEC','ACCOUNT','ROUTE'\n"
    "         'COMMAND'          'ADD','EDIT','DELETE','SHOW'\n"
    "         'PARAMETERS'       dependent from 'TYP'\n\n"
    "If the '[filename]' command is used, the file must contain the data\n"
    "in the following order: <TYP> <COMMAND> <-PARAMETERS>\n";

// The option letters here follow kUserFields in users.cpp, and the 'E' to 'F' letters of -f follow
// kUserFlags, so a change in either table belongs here too. Alias and domain are the keys. Mailbox
// and account may be left out because CompleteUser fills them: alias "ann" in domain "x" gets
// mailbox "x/ann" and account "ann". The password may be left out on ADD because GivePassword then
// makes a random one, except for a user with the 'E' flag, who gets none. A flag and its value are
// separate fields: 'S' goes with -s, 'D' with -e, 'F' with -w and -t.
const char* const kUserUsage =
    "Usage:   tvruser <USER> <COMMAND> [ALL] <-a alias> <-d domain>\n"
    "                 [-p password] [-n name] [-m mailbox] [-b account]\n"
    "                 [-c popaccount] [-f flags 'E P A M R L I S D F']\n"
    "                 [-w forwardolder] [-o copyoutmail] [-r responder]\n"
    "                 [-l listname] [-e deleteolder] [-t forwardolderto] [-s limit]\n"
    "         tvruser -?\n\n"
    "Options: -a alias            The alias part of the mail address\n"
    "         -d domain           The domain part of the mail address\n"
    "         -p password         The password from user\n"
    "         -n name             Description of the user\n"
    "         -m mailbox          The mailbox\n"
    "         -b account          The POP3/IMAP4 account\n"
    "         -c popaccount       The account for incomming email\n"
    "         -f flags            'E' remote\n"
    "                             'P' poplookup\n"
    "                             'A' User have administrator permissions\n"
    "                             'M' User is listmanager\n"
    "                             'R' Use responder\n"
    "                             'L' Add originator addresses to mailing-list\n"
    "                             'I' Use imap4 account\n"
    "                             'S' Limit for mail size\n"
    "                             'D' Delete mails older than\n"
    "                             'F' Forward mails old than\n"
    "         -i copyinmail       Copyies from incoming mails to <recipient address>\n"
    "         -o copyoutmail      Copyies from outgoing mails to <recipient address>\n"
    "         -r responder        Responce with this <responder>\n"
    "         -l listname         The listname\n"
    "         -e deleteolder      Value for delete older mails\n"
    "         -w forwardolder     Value for forward older mails\n"
    "         -t forwardolderto   Forward older mails to this address\n"
    "         -s limit            Value for limit size\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// The key here is -n, not -a as for a user: -a holds the administrator's alias. ConfigureDomain
// reads this type's options itself and insists on a non-empty -n for every command but SHOW,
// taking the last one if -n is repeated. The letters must stay in step with kDomainFields, and the
// four -f letters with kDomainFlags. Of the options, -u gives the address for unknown users, while
// the flag 'F' is what marks forwarding as in use.
const char* const kDomainUsage =
    "Usage:   tvruser <DOMAIN> <COMMAND> [ALL] <-n name> [-h description]\n"
    "                 [-a adminalias] [-m adminmailbox] [-s listservalias]\n"
    "                 [-g ntgroup] [-u forwardunknwon] [-f flags 'N U F S']\n"
    "         tvruser -?\n\n"
    "Options: -n name             The name from the domain\n"
    "         -h description      The description from the domain\n"
    "         -a adminalias       The default alias from administrator\n"
    "         -m adminmailbox     The mailbox name from administrator\n"
    "         -s listservalias    The default alias from listserver\n"
    "         -g ntgroup          The account from windows NT user manager\n"
    "         -u forwardunknwon   The address for forward unknown users\n"
    "         -f flags            'N' Use include Windows NT users for this domain\n"
    "                             'U' Use info to administrator>\n"
    "                             'F' Use forward unknown>\n"
    "                             'S' Use search unknown user in other domains>\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// PERMISSION_LETTERS stands between string literals without comma or operator: the compiler joins
// neighbouring literals into one text, which works for a macro of literals but not for a const
// char* constant. The 'A' line is written out for -p, -m and -w since it also carries the option's
// own name; the other six letters are the same for all three. The macro lines start at the column
// of that 'A', so a change of layout must move both. Letters have their own meaning for each
// option: 'S' is tolist under -f but sending to the list under the permissions.
const char* const kListUsage =
    "Usage:   tvruser <LIST> <COMMAND> [ALL] <-a alias> <-d domain> [-n name]\n"
    "                 [-b memberfile] [-i indexfile] [-e owneralias] [-o ownerdomain]\n"
    "                 [-f flags 'T P C N X M W Y A S J V']\n"
    "                 [-p ownerperm 'A D S R L I G'] [-m memberperm 'A D S R L I G']\n"
    "                 [-w allperm 'A D S R L I G']\n"
    "                 [-h listheader] [-t listfooter] [-s maxsize] [-c maxrecip]\n"
    "         tvruser -?\n\n"
    "Options: -a alias            The alias part of the mail address\n"
    "         -d domain           The domain part of the mail address\n"
    "         -n name             Desciption\n"
    "         -b memberfile       Full path for listmember file\n"
    "         -i indexfile        Full path for listfiles\n"
    "         -e owneralias       Alias from listowner\n"
    "         -o ownerdomain      Domain from the listowner\n"
    "         -f flags            'T' ownertofrom\n"
    "                             'P' lowprio\n"
    "                             'C' copytoowner\n"
    "                             'N' membertolist\n"
    "                             'X' maxsize\n"
    "                             'M' maxrecip\n"
    "                             'W' replyowner\n"
    "                             'Y' replylist\n"
    "                             'A' toall\n"
    "                             'S' tolist\n"
    "                             'J' infojoin\n"
    "                             'V' infoleave\n"
    "         -p ownerperm        'A' Add new members to list\n"
    PERMISSION_LETTERS
    "         -m memberperm       'A' Add new members to list\n"
    PERMISSION_LETTERS
    "         -w allperm          'A' Add new members to list\n"
    PERMISSION_LETTERS
    "         -r responder        Respond with this textfile\n"
    "         -l logfile          Logfile\n"
    "         -h listheader       Header for all messages\n"
    "         -t listfooter       Footer for all messages\n"
    "         -s maxsize          Max message size\n"
    "         -c maxrecip         Max number of recipients\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// Here -a and -d name the mailing list, and -p names the member in it, so all three are needed to
// point at one entry. A letter has a meaning only within its record type: -p is a password for
// USER, the owner's permissions for LIST, an address here and a path for LISTFILE; -f is a name
// here, not a set of flags.
const char* const kListMemberUsage =
    "Usage:   tvruser <LISTMEM> <COMMAND> [ALL] <-a alias> <-d domain> <-p address> [-f name]\n"
    "         tvruser -?\n\n"
    "Options: -a alias            The alias part of the mailing list\n"
    "         -d domain           The domain part of the mailing list\n"
    "         -p address          The mail address of the list member\n"
    "         -f name             The full name of the list member\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// The list is named by -a and -d, the file by -f and -p. Unlike the other options, -m is a bare
// switch: ParseParameters stores its letter with an empty value, and in "-m -t Notes" the search
// for the next " -" starts right behind the 'm', so -t is still read as an option of its own.
const char* const kListFileUsage =
    "Usage:   tvruser <LISTFILE> <COMMAND> [ALL] <-a alias> <-d domain> <-f filename> <-p path>[-t descrition] [-m]\n"
    "         tvruser -?\n\n"
    "Options: -a alias            The alias part of the mailing list\n"
    "         -d domain           The domain part of the mailing list\n"
    "         -f filename         The name of the list file\n"
    "         -p path             The full path of the list file\n"
    "         -t description      The full description of the list file\n"
    "         -m                  Send MIME encoded\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// The domain may be left out, and the 'G' flag marks a responder as global. A message text with
// spaces can be given as it is, but one that holds a space followed by a dash needs double quotes.
// Unquoted, -m Away - back Monday would be cut to "Away", and the rest would be read as an option
// 'b' with the value "ack Monday".
const char* const kAutoUsage =
    "Usage:   tvruser <AUTO> <COMMAND> [ALL] <-n name> [-d domain] [-i filename]\n"
    "                 [-m messagetext] [-f flags 'L G N'] [-l logfile] [-k mask]\n"
    "         tvruser -?\n\n"
    "Options: -n name             The alias part of the autoresponder\n"
    "         -d domain           The domain part of the autoresponder\n"
    "         -i filename         Respond with this file\n"
    "         -m messagetext      Respond messagetext\n"
    "         -f flags            'L' Use logfile\n"
    "                             'G' Autoresponder is global\n"
    "                             'N' Respond without file\n"
    "         -l logfile          The full path from logfile\n"
    "         -k mask             Do not respond to addresses with this charecters\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// The flags 'K' and 'M' say that the keywords of -k and the mailbox of -m are to be used; the
// values themselves come from those options. Program arguments that begin with a dash look like
// options to ParseParameters: with -g -v the value of -g is empty and 'v' becomes the next option,
// whereas a double-quoted value in the parameter text is kept whole.
const char* const kExecUsage =
    "Usage:   tvruser <EXEC> <COMMAND> [ALL] <-a alias> <-d domain> [-n name]\n"
    "                 <-i filename> [-g args] [-k keywords]\n"
    "                 [-m mailbox] [-f flags 'K M']\n"
    "         tvruser -?\n\n"
    "Options: -a alias            The alias part of the executable\n"
    "         -d domain           The domain part of the executable\n"
    "         -n name             Description\n"
    "         -i filename         Full path from the application filename\n"
    "         -g args             The arguments\n"
    "         -k keywords         The keywords\n"
    "         -m mailbox          Forward message to local mailbox\n"
    "         -f flags            'K' Use keywords\n"
    "                             'M' Use mailbox\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// The options fall into three groups: the server and its login, the RAS dial-up data that belongs
// to the 'R' flag, and the timetable of -w, -o, -i and -b. Timetable values may hold spaces
// without being quoted, because an unquoted value runs to the next space followed by a dash: -w
// Mon, Tue -i 30 M gives "Mon, Tue" and "30 M". The two times of -b are separated by '..'.
const char* const kAccountUsage =
    "Usage:   tvruser <ACCOUNT> <COMMAND> [ALL] <-n name> [-d domain] <-h host>\n"
    "                 [-l login] [-p password] [-e rasentry] [-r raslogin]\n"
    "                 [c raspassword] [-f flags 'S R L G I D U']\n"
    "         tvruser -?\n\n"
    "Options: -n name             The alias part of the account\n"
    "         -d domain           The domain part of the account\n"
    "         -h host             Server from the account\n"
    "         -l login            Login name\n"
    "         -p password         Login password\n"
    "         -e rasentry         RAS profile\n"
    "         -r raslogin         RAS login\n"
    "         -c raspassword      RAS password\n"
    "         -f flags            'S' Shared account\n"
    "                             'R' Use RAS\n"
    "                             'L' Use login from user account\n"
    "                             'G' Account is global\n"
    "                             'I' Account use IMAP4\n"
    "                             'D' Delete mail from server\n"
    "                             'U' Receive only unreaded mails\n"
    "         -w 'Mon, Tue, ...'  Week days separated by comma\n"
    "         -o '00:00'          Once at 00:00, default is once at startup\n"
    "         -i '30 M/H'         Interval 30 'M' is minute, 'H' is hour\n"
    "         -b '06:00..18:00'   Between time1 and time2 separated by '..'\n"
    "         -t '2048'           Limit message size, default is no limit\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";

// P1 to P5 are not options of their own but the places inside the value of -k, in this order: OR
// or AND, the header, the comparison, the search text, the host, the size comparison and last the
// size, such as 2048. Header names like 'Reply-To:' can stand in an unquoted value, since their
// dash has no space before it and so does not end the value. A search text that does hold a space
// and a dash would end it, unless the whole value is in double quotes.
const char* const kRouteUsage =
    "Usage:   tvruser <ROUTE> <COMMAND> [ALL] [-y typ 'U H D']\n"
    "                 [-k Filter['OR/AND' P1 P2 P3 P4 P5 2048]]\n"
    "                 <-n name> <-a address> [-L filename] [-e rasentry] [-r raslogin]\n"
    "                 [-c raspassword] [-f flags 'A F M R W']\n"
    "         tvruser -?\n\n"
    "Options: -y typ              'U' User\n"
    "                             'H' Host\n"
    "                             'D' Domain\n"
    "         -k Filter           The entry are describes in following order.\n\n"
    "                             follows from possible values:\n"
    "         -P1                 a) 'To:'\n"
    "                             b) 'Cc:'\n"
    "                             c) 'From:'\n"
    "                             d) 'Reply-To:'\n"
    "                             e) 'Subject:'\n"
    "                             f) 'Date:'\n"
    "                             g) 'MIME-Version:'\n"
    "                             h) 'Content-Type:'\n"
    "                             i) 'Content-Transfer-Encoding:'\n"
    "                             j) 'X-Mailer:'\n"
    "         -P2                 a) 'is'\n"
    "                             b) 'is not'\n"
    "                             c) 'starts with'\n"
    "                             d) 'ends with'\n"
    "                             e) 'contains'\n"
    "                             f) 'doesn't contain'\n"
    "         -P3                 Search text\n"
    "         -P4                 From host\n"
    "         -P5                 a) 'smaller than'\n"
    "                             b) 'larger than'\n"
    "                             c) 'equal'\n"
    "                             d) Size\n"
    "         -n name             The name part of the route\n"
    "         -a address          The address part of the route\n"
    "         -l filename         The file name from installable filter(.DLL)\n"
    "         -e rasentry         RAS profile\n"
    "         -r raslogin         RAS login\n"
    "         -c raspassword      RAS password\n"
    "         -f flags            'A' Domainashost\n"
    "                             'F' Instfilter\n"
    "                             'M' Delmail\n"
    "                             'R' Useras\n"
    "                             'W' Waitconnect\n"
    "         -w 'Mon, Tue, ...'  Week days separated by comma\n"
    "         -m                  Immediatelly when mail arrives\n"
    "         -t '10'             If the outbasked more than '10' messages\n"
    "         -o '00:00'          If no time is given, default is '12'\n"
    "         -i '30 M/H'         Interval 30 'M' is minute, 'H' is hour\n"
    "         -b '06:00..18:00'   Between time1 and time2 separated by '..'\n"
    "                             Default is the whole day\n"
    "         -?                  This screen\n\n"
    "The [ALL] parameter is just for <SHOW> COMMAND\n";
#undef PERMISSION_LETTERS
// clang-format on

}  // namespace

// The text is a string literal, so the pointer stays valid for the whole run and the caller must
// not free it. It already ends in a line break, as the texts of the record types do.
const char* GeneralUsage() { return kGeneralUsage; }

// Picks a text by record type and never returns null, so the result can be printed without a
// check. The pointers refer to string literals and need no freeing.
const char* UsageOf(RecordType type) {
  // There is no default case on purpose of the warning many compilers give for an enumerator left
  // out of a switch: a new record type without a text here can then be noticed at build time.
  switch (type) {
    case RecordType::User:
      return kUserUsage;
    case RecordType::Domain:
      return kDomainUsage;
    case RecordType::ListMember:
      return kListMemberUsage;
    case RecordType::ListFile:
      return kListFileUsage;
    case RecordType::List:
      return kListUsage;
    case RecordType::Auto:
      return kAutoUsage;
    case RecordType::Exec:
      return kExecUsage;
    case RecordType::Account:
      return kAccountUsage;
    case RecordType::Route:
      return kRouteUsage;
    case RecordType::None:
      break;
  }
  // Reached for None and also for a value that matches no enumerator, which the cast in TypeOfWord
  // would not prevent by itself.
  return "";
}

}  // namespace tvruser
