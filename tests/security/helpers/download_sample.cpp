// The program the download check test serves as a download: small in every
// build, so that the check sees it whole whatever the test program weighs.
int main() { return 0; }
