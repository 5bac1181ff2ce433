<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="car" select="document/Vehicle"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><xsl:value-of select="concat($car/MAKE, ' ', $car/MODEL)"/></xsl:with-param>
      <xsl:with-param name="body">
        <h2 id="vehicle-name"><xsl:value-of select="concat($car/MAKE, ' ', $car/MODEL, ' (', $car/YEAR, ')')"/></h2>
        <table id="vehicle">
          <tr><th>Number</th><td><xsl:value-of select="$car/VEHICLE_ID"/></td></tr>
          <tr><th>Mileage</th><td><xsl:value-of select="$car/MILEAGE"/> km</td></tr>
          <tr><th>Fuel</th><td><xsl:value-of select="$car/FUEL"/></td></tr>
          <tr><th>Colour</th><td><xsl:value-of select="$car/COLOUR"/></td></tr>
          <tr><th>Price</th><td><xsl:value-of select="$car/PRICE"/> EUR</td></tr>
          <tr><th>Listed</th><td><xsl:value-of select="$car/LISTED"/></td></tr>
        </table>
        <h3>Notes</h3>
        <div id="notes">
          <xsl:for-each select="document/NoteS/Note">
            <div class="note"><p><xsl:value-of select="BODY"/></p><p><small><xsl:value-of select="concat(AUTHOR, ', ', CREATED)"/></small></p></div>
          </xsl:for-each>
          <xsl:if test="not(document/NoteS/Note)"><p>No notes yet.</p></xsl:if>
        </div>
        <!-- The forms go to actions open to the group STAFF only (its flag IsStaff): a user
             logged in without it would be refused. -->
        <xsl:choose>
        <xsl:when test="document/ZOLT_Params/IsStaff = '1'">
        <p id="staff-actions">
          <a id="mail-link" href="/ZOLT_FormEmailPage?PageURL=Vehicle%3Fid%3D{$car/VEHICLE_ID}">Mail this page</a>
          <xsl:text> | </xsl:text>
          <a id="message-link" href="/ZOLT_FormIMPage?PageURL=Vehicle%3Fid%3D{$car/VEHICLE_ID}">Send its link as a message</a>
          <xsl:text> | </xsl:text>
          <a id="photo-link" href="/VehiclePhoto?id={$car/VEHICLE_ID}">Add a photo</a>
        </p>
        <form id="note-form" method="post" action="/AddNote">
          <input type="hidden" name="id" value="{$car/VEHICLE_ID}"/>
          <label>Your name <input name="author" required="required" maxlength="60"/></label>
          <label>Note <textarea name="body" required="required" maxlength="2000" rows="3" cols="50"></textarea></label>
          <button type="submit">Add the note</button>
        </form>
        </xsl:when>
        <xsl:when test="document/ZOLT_Params/ZOLT_Authenticated = '1'"/>
        <xsl:otherwise>
          <p><a id="note-login" href="/ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D{$car/VEHICLE_ID}">Log in</a> to add a note.</p>
        </xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
