<?xml version="1.0" encoding="UTF-8"?>
<!-- The error page of every user: the message, where the error was logged and whom to tell.
     When an administrative page asked for the supervisor, the page offers the supervisor's
     e-mail and password and sends them back to the address that asked. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:variable name="url" select="string(document/URL)"/>
  <!-- The message in the user's language when the messages file has its id. -->
  <xsl:variable name="translated" select="string(document/ZOLT_Params/ZOLT_Exception)"/>
  <xsl:template match="/">
    <html>
      <head><title>Error</title></head>
      <body>
        <h2>An error occurred</h2>
        <p id="ExceptionMessage">
          <xsl:choose>
            <xsl:when test="$translated != ''"><xsl:value-of select="$translated"/></xsl:when>
            <xsl:otherwise><xsl:value-of select="document/ExceptionMessage"/></xsl:otherwise>
          </xsl:choose>
        </p>
        <xsl:if test="contains(document/ExceptionMessage, 'ZOLT_ADM_AUTHENTIFICATION_REQUIRED')">
          <form id="SupervisorLogin" method="post">
            <!-- Only an address of this server: the password never goes elsewhere. -->
            <xsl:if test="starts-with($url, '/') and not(starts-with($url, '//'))">
              <xsl:attribute name="action"><xsl:value-of select="$url"/></xsl:attribute>
            </xsl:if>
            <p>This page is reserved to the supervisor.</p>
            <p><label>E-mail <input type="text" name="ZOLT_SupervisorEmail"/></label></p>
            <p><label>Password <input type="password" name="ZOLT_SupervisorPassword"/></label></p>
            <p><input type="submit" value="Log in"/></p>
          </form>
        </xsl:if>
        <xsl:if test="string(document/Date) != ''">
          <p>Date: <span id="Date"><xsl:value-of select="document/Date"/></span></p>
        </xsl:if>
        <xsl:if test="string(document/LogFile) != ''">
          <p>Reference: <span id="LogFile"><xsl:value-of select="document/LogFile"/></span></p>
        </xsl:if>
        <xsl:if test="string(document/ContactEmail) != ''">
          <p>Contact: <a id="ContactEmail" href="mailto:{document/ContactEmail}"><xsl:value-of select="document/ContactEmail"/></a></p>
        </xsl:if>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
