"""Which files a Windows build uses, as far as wine can show it.

A UNIX socket made from Linux is no disk file: it stops the run at its
open with 68, as a device does. For the rules on who owns the files used,
wine gives the files of another Unix user the owner S-1-5-7 and a folder of mode 1777
an access list that lets everybody add names, so as root, with files
given to nobody, a board can hold another account's files and be an
upload folder. A refusal says whose file it was, in the words the Linux
build uses, naming each account as wine knows it. (Someone else's link
can't be made: wine makes no Windows links, and follows a Unix link as
if it were none; the unit tests hold the rest of the rules in tables.)"""

import os
import pwd
import socket
import unittest

from failure_harness import OLD_PAGE, board_with, diagnosed, stopped
from varnock_e2e import WINDOWS, require_binary

LISTING_LOCATION = 2
SETTINGS_LOCATION = 4


class WindowsSocketTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        if not WINDOWS:
            self.skipTest("the Linux build's sockets are tested with its FIFOs and devices")

    def test_a_socket_as_the_settings_is_no_disk_file(self):
        board = board_with(self, settings=None)
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(board.file("config.dat"))
        self.assertEqual(stopped(self, board.run()), (68, SETTINGS_LOCATION))


class WindowsOwnersTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        if not WINDOWS:
            self.skipTest("the Linux rules are tested on the Linux build")
        if os.geteuid() != 0:
            self.skipTest("only root can give a file to another user")
        try:
            self.nobody = pwd.getpwnam("nobody").pw_uid
        except KeyError:
            self.skipTest("there is no user nobody")

    def board(self, mode, listing_owner=None, hard_link=False):
        """A board folder of `mode` whose files.bbs belongs to
        `listing_owner` (the running user when None), with a second hard
        link when asked."""
        board = board_with(self)
        os.chmod(board.path, mode)
        if listing_owner is not None:
            os.chown(board.file("files.bbs"), listing_owner, -1)
        if hard_link:
            os.link(board.file("files.bbs"), board.file("dos.bbs"))
        return board

    def assert_refused_at_the_listing(self, board, because=None):
        error, location, explanation = diagnosed(self, board.run())
        self.assertEqual((error, location), (70, LISTING_LOCATION))
        if because is not None:
            self.assertRegex(explanation, because)
        self.assertEqual(board.read("files.htm"), OLD_PAGE)

    def test_another_accounts_files_in_the_sysops_folder_are_used(self):
        self.assertEqual(self.board(0o755, self.nobody).run().returncode, 0)

    def test_in_an_upload_folder_only_the_sysops_and_the_running_users_files(self):
        self.assertEqual(self.board(0o1777).run().returncode, 0)
        self.assert_refused_at_the_listing(
            self.board(0o1777, self.nobody),
            r"permission denied: files\.bbs: a file of user .+ in an upload folder of user .+$")
        # An uploader's lower-case files.bbs beside the sysop's FILES.BBS.
        board = self.board(0o1777)
        os.rename(board.file("files.bbs"), board.file("FILES.BBS"))
        board.write("files.bbs", b"UPLOADED.ZIP planted by an uploader\r\n")
        os.chown(board.file("files.bbs"), self.nobody, -1)
        self.assert_refused_at_the_listing(board)

    def test_an_elevated_run_makes_a_page_in_another_accounts_folder(self):
        """wine runs elevated and gives nobody's folder the owner S-1-5-7,
        so the run gives its new page to that owner, with the restore
        privilege on for that one call; wine takes the change and keeps
        no owner of its own, so only that the run ends well shows here."""
        board = board_with(self, page=None)
        os.chown(board.path, self.nobody, -1)
        self.assertEqual(board.run().returncode, 0)
        self.assertTrue(os.path.isfile(board.file("files.htm")))

    def test_a_hard_link_only_of_the_folders_owner_where_nobody_else_writes(self):
        self.assertEqual(self.board(0o755, hard_link=True).run().returncode, 0)
        self.assert_refused_at_the_listing(
            self.board(0o755, self.nobody, hard_link=True),
            r": a file of user .+ with 2 hard links in a folder of user .+$")
        self.assert_refused_at_the_listing(
            self.board(0o1777, hard_link=True),
            r": a file of user .+ with 2 hard links in a folder of user .+ that others may write$")


if __name__ == "__main__":
    unittest.main()
